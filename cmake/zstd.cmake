# zstd for the Windows side, compiled from Debian's source package (no mingw
# build of it is packaged). The launcher links only the decoder; the tests
# also get the encoder so they can make bundles of their own.
set(ZSTD_SOURCE_DIR "${ONEFILE_ROOT}/build/deps/zstd" CACHE PATH "zstd source tree (setup-deps.sh fetches it)")
if(NOT EXISTS "${ZSTD_SOURCE_DIR}/lib/zstd.h")
  message(FATAL_ERROR "The launcher is built with zstd's sources, and ZSTD_SOURCE_DIR (${ZSTD_SOURCE_DIR}) holds "
                      "none. Run ${ONEFILE_ROOT}/scripts/setup-deps.sh, which fetches them to "
                      "${ONEFILE_ROOT}/build/deps/zstd, or set ZSTD_SOURCE_DIR to an unpacked zstd source tree.")
endif()
set(_zstd_lib "${ZSTD_SOURCE_DIR}/lib")

file(GLOB _zstd_common "${_zstd_lib}/common/*.c")
file(GLOB _zstd_decompress "${_zstd_lib}/decompress/*.c")
file(GLOB _zstd_compress "${_zstd_lib}/compress/*.c")

# Decoder only: no legacy formats, no dictionary builder, no multithreading.
add_library(zstd_decompress STATIC ${_zstd_common} ${_zstd_decompress})
target_include_directories(zstd_decompress SYSTEM PUBLIC "${_zstd_lib}")
target_compile_definitions(zstd_decompress PRIVATE ZSTD_LEGACY_SUPPORT=0 ZSTD_DISABLE_ASM=1
                           ZSTD_STRIP_ERROR_STRINGS=1)
# No unwind tables: nothing unwinds through the decoder (it raises no
# exception and calls nothing back), and the tables cost the launcher image
# two sections of its own.
target_compile_options(zstd_decompress PRIVATE -O3 -w -fno-asynchronous-unwind-tables)

# Encoder and decoder for the test programs and the Windows build of the
# packing tool. With its worker threads, as the build machine's library has
# them: the frame the encoder writes depends on whether it runs with workers,
# and the tool must write the same bundle on every machine.
add_library(zstd_full STATIC ${_zstd_common} ${_zstd_decompress} ${_zstd_compress})
target_include_directories(zstd_full SYSTEM PUBLIC "${_zstd_lib}")
target_compile_definitions(zstd_full PRIVATE ZSTD_LEGACY_SUPPORT=0 ZSTD_DISABLE_ASM=1 ZSTD_MULTITHREAD)
target_compile_options(zstd_full PRIVATE -O2 -w)
