# add_onefile_launcher(<target>
#     APP_DIR <folder> MAIN_LIBRARY <path inside the folder>   # pack a folder
#   | BUNDLE <file>                                             # embed a ready bundle
#   | NO_BUNDLE                                                 # no bundle resource at all
#   [DEPENDS <targets or files the folder's content comes from>...]
#   [COMPANY <text>] [VERSION <a.b.c.d>] [PRODUCT_NAME <text>] [MANIFEST_NAME <text>]
#   [ICON <.ico file>] [UNPACK_TEMPLATE <template>] [PACK_OPTIONS <packer options>...]
#   [OUTPUT_NAME <name>] [WITH_C_RUNTIME])
#
# Makes one launcher executable. The launcher's code (onefile_core) is compiled
# once for all launchers; each launcher adds only its resources and a small
# generated source file with its build settings.
set(ONEFILE_CMAKE_DIR "${CMAKE_CURRENT_LIST_DIR}")

set(ONEFILE_DEFAULT_UNPACK_TEMPLATE "{TEMP}\\onefile_{PID}_{TIME}")
set(ONEFILE_DEFAULT_COMPANY "Qavrin")
set(ONEFILE_DEFAULT_VERSION "1.0.0.0")
set(ONEFILE_DEFAULT_PRODUCT_NAME "Onefile Application")

# Flags of the launcher image: GUI subsystem, Windows 6.0, relocatable with
# high-entropy ASLR, DEP, terminal-server aware, 1 MiB stack and heap reserve.
# File alignment 4096 keeps the resource section (the bundle) page-aligned in
# the file, so the system can map it instead of reading it whole.
set(ONEFILE_IMAGE_LINK_OPTIONS
    -mwindows -s
    -Wl,--major-os-version=6,--minor-os-version=0
    -Wl,--major-subsystem-version=6,--minor-subsystem-version=0
    -Wl,--dynamicbase,--high-entropy-va,--nxcompat,--tsaware
    -Wl,--stack=1048576,--heap=1048576
    -Wl,--file-alignment=4096
    -Wl,--gc-sections)

# The launcher itself carries no C runtime: the toolchain's would add its
# DLL and thread-local storage to the image. Its entry and the few library
# functions it needs are its own (launcher/entry.cpp,
# launcher/standalone_runtime.cpp); the image imports the kernel and shell
# services and nothing else. libgcc provides the stack probe for the large
# stack frames.
set(ONEFILE_STANDALONE_LINK_OPTIONS
    ${ONEFILE_IMAGE_LINK_OPTIONS}
    -nostartfiles -nodefaultlibs -Wl,--entry=launcher_start)

# Programs of the same image shape that keep the C runtime (the benchmark's
# floor programs), with a wide GUI entry.
set(ONEFILE_LAUNCHER_LINK_OPTIONS -municode -static ${ONEFILE_IMAGE_LINK_OPTIONS})

# The manifest (templates/launcher.manifest.in) declares support, in this
# order, for Windows Vista, 7, 8, 8.1 and 10 and later. It carries no XML
# comments: every byte of it sits in each launcher's resource section.

function(_onefile_escape_c out text)
  string(REPLACE "\\" "\\\\" text "${text}")
  string(REPLACE "\"" "\\\"" text "${text}")
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

# A UTF-8 text as the body of a wide string of the resource compiler, which
# reads its input byte by byte: ASCII stays (a quote doubled, a backslash
# escaped), every other character becomes its UTF-16 code units as \xHHHH
# (exactly four digits, which is all the compiler reads of one escape).
function(_onefile_escape_rc out text what)
  string(HEX "${text}" hex)
  string(LENGTH "${hex}" hex_length)
  set(result "")
  set(i 0)
  while(i LESS hex_length)
    string(SUBSTRING "${hex}" ${i} 2 byte_hex)
    math(EXPR byte "0x${byte_hex}")
    math(EXPR i "${i} + 2")
    if(byte LESS 128)
      if(byte LESS 32)
        message(FATAL_ERROR "add_onefile_launcher: ${what} holds a control character")
      endif()
      string(ASCII ${byte} character)
      if(character STREQUAL "\"")
        set(character "\"\"")
      elseif(character STREQUAL "\\")
        set(character "\\\\")
      endif()
      string(APPEND result "${character}")
      continue()
    endif()
    # The lead byte says how many continuation bytes follow.
    if(byte GREATER_EQUAL 240 AND byte LESS 248)
      set(following 3)
      math(EXPR code "${byte} & 7")
    elseif(byte GREATER_EQUAL 224)
      set(following 2)
      math(EXPR code "${byte} & 15")
    elseif(byte GREATER_EQUAL 192)
      set(following 1)
      math(EXPR code "${byte} & 31")
    else()
      message(FATAL_ERROR "add_onefile_launcher: ${what} is not UTF-8 text")
    endif()
    foreach(n RANGE 1 ${following})
      if(NOT i LESS hex_length)
        message(FATAL_ERROR "add_onefile_launcher: ${what} is not UTF-8 text")
      endif()
      string(SUBSTRING "${hex}" ${i} 2 byte_hex)
      math(EXPR byte "0x${byte_hex}")
      math(EXPR i "${i} + 2")
      if(byte LESS 128 OR byte GREATER_EQUAL 192)
        message(FATAL_ERROR "add_onefile_launcher: ${what} is not UTF-8 text")
      endif()
      math(EXPR code "(${code} << 6) | (${byte} & 63)")
    endforeach()
    if(code GREATER_EQUAL 65536)
      math(EXPR high "0xD800 + ((${code} - 65536) >> 10)")
      math(EXPR low "0xDC00 + ((${code} - 65536) & 1023)")
      set(units ${high} ${low})
    else()
      set(units ${code})
    endif()
    foreach(unit ${units})
      math(EXPR unit_hex "${unit}" OUTPUT_FORMAT HEXADECIMAL)
      string(SUBSTRING "${unit_hex}" 2 -1 digits)
      string(LENGTH "${digits}" digit_count)
      while(digit_count LESS 4)
        string(PREPEND digits "0")
        math(EXPR digit_count "${digit_count} + 1")
      endwhile()
      string(APPEND result "\\x${digits}")
    endforeach()
  endwhile()
  set(${out} "${result}" PARENT_SCOPE)
endfunction()

# Refuses unpack templates that cannot work, whatever the application:
# - {PROGRAM}, {PROGRAM_BASE} and {PROGRAM_DIR} name the program as it was
#   started. The child is started by its full module path, so after a start by
#   a relative name parent and child would compute different folders and the
#   child would not find the library.
# - Without both {PID} and {TIME} two launches can get the same folder, and
#   the first to end deletes it under the other.
# Variable names match without regard to ASCII case, as the launcher reads them.
function(_onefile_check_unpack_template target template)
  set(where "add_onefile_launcher(${target}): UNPACK_TEMPLATE '${template}'")
  if(template STREQUAL "")
    message(FATAL_ERROR "add_onefile_launcher(${target}): UNPACK_TEMPLATE is empty")
  endif()
  string(TOLOWER "${template}" lowered)
  foreach(variable program program_base program_dir)
    string(FIND "${lowered}" "{${variable}}" at)
    if(NOT at EQUAL -1)
      string(TOUPPER "${variable}" shown)
      message(FATAL_ERROR "${where} uses {${shown}}: the child is started by its full path, so parent and "
                          "child would compute different folders whenever the launcher is started by a relative name")
    endif()
  endforeach()
  foreach(variable pid time)
    string(FIND "${lowered}" "{${variable}}" at)
    if(at EQUAL -1)
      string(TOUPPER "${variable}" shown)
      message(FATAL_ERROR "${where} lacks {${shown}}: without both {PID} and {TIME} two launches can share one "
                          "folder, and the first to end deletes it under the other")
    endif()
  endforeach()
endfunction()

function(add_onefile_launcher target)
  cmake_parse_arguments(A "NO_BUNDLE;WITH_C_RUNTIME"
    "APP_DIR;MAIN_LIBRARY;BUNDLE;COMPANY;VERSION;PRODUCT_NAME;MANIFEST_NAME;ICON;UNPACK_TEMPLATE;OUTPUT_NAME"
    "DEPENDS;PACK_OPTIONS" ${ARGN})

  foreach(setting COMPANY VERSION PRODUCT_NAME UNPACK_TEMPLATE)
    if(NOT DEFINED A_${setting})
      set(A_${setting} "${ONEFILE_DEFAULT_${setting}}")
    endif()
  endforeach()
  if(NOT A_MANIFEST_NAME)
    string(REGEX REPLACE "[^A-Za-z0-9.]" "" A_MANIFEST_NAME "${A_COMPANY}.${A_PRODUCT_NAME}")
  endif()

  # Refuse malformed settings here rather than build a half-right executable.
  if(NOT A_VERSION MATCHES "^([0-9]+)\\.([0-9]+)\\.([0-9]+)\\.([0-9]+)$")
    message(FATAL_ERROR "add_onefile_launcher(${target}): VERSION '${A_VERSION}' is not four dot-separated numbers")
  endif()
  foreach(part ${CMAKE_MATCH_1} ${CMAKE_MATCH_2} ${CMAKE_MATCH_3} ${CMAKE_MATCH_4})
    if(part GREATER 65535 OR part MATCHES "^0[0-9]")
      message(FATAL_ERROR "add_onefile_launcher(${target}): VERSION '${A_VERSION}' has a part that is not a 16-bit number")
    endif()
  endforeach()
  string(REPLACE "." "," version_commas "${A_VERSION}")
  if(A_PRODUCT_NAME STREQUAL "" OR A_PRODUCT_NAME MATCHES "[\\\\/:*?\"<>|]")
    message(FATAL_ERROR "add_onefile_launcher(${target}): PRODUCT_NAME '${A_PRODUCT_NAME}' cannot name a file")
  endif()
  _onefile_check_unpack_template(${target} "${A_UNPACK_TEMPLATE}")

  set(gen "${CMAKE_CURRENT_BINARY_DIR}/${target}.onefile")
  file(MAKE_DIRECTORY "${gen}")

  # The icon: the project's default unless one is given.
  if(A_ICON)
    if(NOT EXISTS "${A_ICON}")
      message(FATAL_ERROR "add_onefile_launcher(${target}): ICON '${A_ICON}' does not exist")
    endif()
    set(icon_file "${A_ICON}")
  else()
    set(icon_file "${CMAKE_BINARY_DIR}/onefile_default_icon.ico")
    if(NOT TARGET onefile_default_icon)
      find_package(Python3 REQUIRED COMPONENTS Interpreter)
      add_custom_command(OUTPUT "${icon_file}"
        COMMAND Python3::Interpreter "${ONEFILE_CMAKE_DIR}/make_icon.py" "${icon_file}"
        DEPENDS "${ONEFILE_CMAKE_DIR}/make_icon.py"
        COMMENT "Drawing the default launcher icon")
      add_custom_target(onefile_default_icon DEPENDS "${icon_file}")
    endif()
  endif()

  # The bundle.
  set(bundle_depends "")
  if(A_NO_BUNDLE)
    set(BUNDLE_LINE "")
  elseif(A_BUNDLE)
    if(NOT EXISTS "${A_BUNDLE}" AND NOT A_DEPENDS)
      message(FATAL_ERROR "add_onefile_launcher(${target}): BUNDLE '${A_BUNDLE}' does not exist")
    endif()
    set(bundle_file "${A_BUNDLE}")
    set(bundle_depends "${A_BUNDLE}" ${A_DEPENDS})
  elseif(A_APP_DIR AND A_MAIN_LIBRARY)
    set(bundle_file "${gen}/bundle.bin")
    add_custom_command(OUTPUT "${bundle_file}"
      COMMAND "${ONEFILE_PACKER}" pack "${A_APP_DIR}" "${A_MAIN_LIBRARY}" -o "${bundle_file}" --quiet ${A_PACK_OPTIONS}
      DEPENDS host_tools "${ONEFILE_PACKER}" ${A_DEPENDS}
      COMMENT "Packing ${A_APP_DIR} for ${target}"
      VERBATIM)
    set(bundle_depends "${bundle_file}")
  else()
    message(FATAL_ERROR "add_onefile_launcher(${target}): give APP_DIR and MAIN_LIBRARY, BUNDLE, or NO_BUNDLE")
  endif()
  if(NOT A_NO_BUNDLE)
    set(BUNDLE_LINE "27 RCDATA \"${bundle_file}\"")
  endif()

  # Settings compiled into code ({COMPANY}, {VERSION}, the unpack template).
  _onefile_escape_c(c_template "${A_UNPACK_TEMPLATE}")
  _onefile_escape_c(c_company "${A_COMPANY}")
  _onefile_escape_c(c_version "${A_VERSION}")
  file(CONFIGURE OUTPUT "${gen}/build_settings.cpp" CONTENT
"// Generated by add_onefile_launcher for ${target}.
#include \"launcher/build_settings.h\"

const wchar_t kUnpackDirTemplate[] = L\"${c_template}\";
const wchar_t kCompanyName[] = L\"${c_company}\";
const wchar_t kProductVersion[] = L\"${c_version}\";
")

  set(ICON_FILE "${icon_file}")
  set(VERSION "${A_VERSION}")
  set(VERSION_COMMAS "${version_commas}")
  _onefile_escape_rc(RC_COMPANY "${A_COMPANY}" COMPANY)
  _onefile_escape_rc(RC_PRODUCT_NAME "${A_PRODUCT_NAME}" PRODUCT_NAME)
  set(MANIFEST_NAME "${A_MANIFEST_NAME}")
  set(MANIFEST_FILE "${gen}/launcher.manifest")
  configure_file("${ONEFILE_CMAKE_DIR}/templates/launcher.manifest.in" "${MANIFEST_FILE}" @ONLY)
  configure_file("${ONEFILE_CMAKE_DIR}/templates/launcher.rc.in" "${gen}/launcher.rc" @ONLY)
  set_source_files_properties("${gen}/launcher.rc" PROPERTIES
    OBJECT_DEPENDS "${icon_file};${MANIFEST_FILE};${bundle_depends}")

  if(A_WITH_C_RUNTIME)
    # An instrumented copy (the benchmark's traced launcher) whose extra code
    # needs the C runtime: it brings its own wWinMain.
    add_executable(${target} WIN32 "${gen}/build_settings.cpp" "${gen}/launcher.rc")
    target_link_libraries(${target} PRIVATE onefile_core)
    target_link_options(${target} PRIVATE ${ONEFILE_LAUNCHER_LINK_OPTIONS})
  else()
    add_executable(${target} WIN32 $<TARGET_OBJECTS:onefile_launcher_start> "${gen}/build_settings.cpp"
                   "${gen}/launcher.rc")
    target_link_libraries(${target} PRIVATE onefile_core kernel32 shell32 gcc)
    target_link_options(${target} PRIVATE ${ONEFILE_STANDALONE_LINK_OPTIONS})
  endif()
  if(A_OUTPUT_NAME)
    set_target_properties(${target} PROPERTIES OUTPUT_NAME "${A_OUTPUT_NAME}")
  endif()
  if(NOT A_ICON)
    add_dependencies(${target} onefile_default_icon)
  endif()
  if(A_APP_DIR)
    add_custom_target(${target}_bundle DEPENDS "${bundle_file}")
    add_dependencies(${target} ${target}_bundle)
  endif()
endfunction()
