# A real command-line program that nobody here wrote, for the tests and the
# benchmark to hold the launcher against: Debian's zstd CLI, built from the
# same sources as the launcher's decoder, in two forms that share one
# libzstd.dll:
#   <out>/plain/zstd.exe + libzstd.dll        the program as users run it
#   <out>/app/zstd_cli.dll + libzstd.dll      its main() wrapped as run_code,
#                                             the folder a launcher packs
# onefile_add_zstd_cli(<prefix> <out>) makes the targets <prefix>_libzstd,
# <prefix>_exe and <prefix>_dll (the folder is complete once the last two are
# built).
function(onefile_add_zstd_cli prefix out)
  set(lib "${ZSTD_SOURCE_DIR}/lib")
  set(programs "${ZSTD_SOURCE_DIR}/programs")
  file(GLOB common "${lib}/common/*.c")
  file(GLOB compress "${lib}/compress/*.c")
  file(GLOB decompress "${lib}/decompress/*.c")
  file(GLOB dict_builder "${lib}/dictBuilder/*.c")
  file(GLOB cli "${programs}/*.c")
  # The library exports everything it defines (no dllexport in the sources:
  # the linker then exports every global), as a shared libzstd does, so the
  # CLI links it the way the upstream "zstd-dll" build does.
  add_library(${prefix}_libzstd SHARED ${common} ${compress} ${decompress} ${dict_builder})
  set_target_properties(${prefix}_libzstd PROPERTIES OUTPUT_NAME zstd PREFIX lib
                        RUNTIME_OUTPUT_DIRECTORY "${out}/lib")
  target_compile_definitions(${prefix}_libzstd PRIVATE ZSTD_LEGACY_SUPPORT=0 ZSTD_DISABLE_ASM=1 ZSTD_MULTITHREAD)
  target_compile_options(${prefix}_libzstd PRIVATE -O2 -w)
  target_link_options(${prefix}_libzstd PRIVATE -static)

  set(cli_definitions ZSTD_MULTITHREAD ZSTD_LEGACY_SUPPORT=0)
  add_executable(${prefix}_exe ${cli} "${lib}/common/xxhash.c")
  set_target_properties(${prefix}_exe PROPERTIES OUTPUT_NAME zstd RUNTIME_OUTPUT_DIRECTORY "${out}/plain")
  target_include_directories(${prefix}_exe PRIVATE "${lib}" "${lib}/common")
  target_compile_definitions(${prefix}_exe PRIVATE ${cli_definitions})
  target_compile_options(${prefix}_exe PRIVATE -O2 -w)
  target_link_libraries(${prefix}_exe PRIVATE ${prefix}_libzstd)
  target_link_options(${prefix}_exe PRIVATE -static)

  # The same sources with main renamed, and a run_code that hands it the
  # arguments as the C runtime would have: in the ANSI code page.
  add_library(${prefix}_dll SHARED ${cli} "${lib}/common/xxhash.c" "${ONEFILE_ROOT}/cmake/zstd_cli_run_code.c")
  set_target_properties(${prefix}_dll PROPERTIES OUTPUT_NAME zstd_cli PREFIX "" RUNTIME_OUTPUT_DIRECTORY "${out}/app")
  target_include_directories(${prefix}_dll PRIVATE "${lib}" "${lib}/common")
  target_compile_definitions(${prefix}_dll PRIVATE ${cli_definitions} main=zstd_cli_main)
  target_compile_options(${prefix}_dll PRIVATE -O2 -w)
  target_link_libraries(${prefix}_dll PRIVATE ${prefix}_libzstd)
  target_link_options(${prefix}_dll PRIVATE -static)

  foreach(kind exe dll)
    if(kind STREQUAL exe)
      set(folder "${out}/plain")
    else()
      set(folder "${out}/app")
    endif()
    add_custom_command(TARGET ${prefix}_${kind} POST_BUILD
      COMMAND ${CMAKE_COMMAND} -E copy_if_different "$<TARGET_FILE:${prefix}_libzstd>" "${folder}/libzstd.dll")
  endforeach()
endfunction()
