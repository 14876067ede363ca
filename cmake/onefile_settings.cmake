# The settings of add_onefile_launcher that become options of
# `onefile-pack build`, and the launcher made by the tool alone, shared by
# the launchers built in onefile's own tree, by a project that builds onefile
# as a part of itself, and by the installed package (onefileConfig.cmake).

# Settings without a value, and settings with one.
set(ONEFILE_SETTING_FLAGS "CONSOLE;WINDOWS;WARM_START;VERIFY;IN_PLACE;NO_PROGRESS" CACHE INTERNAL "")
set(ONEFILE_SETTING_VALUES
    "COMPANY;VERSION;PRODUCT_NAME;MANIFEST_NAME;ICON;UNPACK_TEMPLATE;SIGN_COMMAND;CODE_PAGE;MANIFEST;DLL_SEARCH"
    CACHE INTERNAL "")

# Refuses unpack templates that cannot work, whatever the application:
# - {PROGRAM}, {PROGRAM_BASE} and {PROGRAM_DIR} name the program as it was
#   started. The child is started by its full module path, so after a start by
#   a relative name parent and child would compute different folders and the
#   child would not find the library.
# - Without both {PID} and {TIME} two launches can get the same folder, and
#   the first to end deletes it under the other.
# Variable names match without regard to ASCII case, as the launcher reads them.
# (The packing tool applies the same rule to the command path; checking here
# too stops the configure step rather than the build.)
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

# The tool's options for the settings the caller of add_onefile_launcher
# gave (its A_ variables, parsed with ONEFILE_SETTING_FLAGS and
# ONEFILE_SETTING_VALUES), into `out_args`; the files they name into
# `out_depends`. Only the settings given are passed: the tool's defaults are
# the launcher's.
macro(_onefile_setting_arguments target out_args out_depends)
  if(DEFINED A_UNPACK_TEMPLATE)
    _onefile_check_unpack_template(${target} "${A_UNPACK_TEMPLATE}")
  endif()
  set(${out_args} "")
  set(${out_depends} "")
  foreach(_onefile_setting COMPANY VERSION PRODUCT_NAME MANIFEST_NAME UNPACK_TEMPLATE)
    if(DEFINED A_${_onefile_setting})
      string(TOLOWER "${_onefile_setting}" _onefile_option)
      string(REPLACE "_" "-" _onefile_option "${_onefile_option}")
      if(_onefile_option STREQUAL "product-name")
        set(_onefile_option "product")
      endif()
      list(APPEND ${out_args} "--${_onefile_option}=${A_${_onefile_setting}}")
    endif()
  endforeach()
  if(A_CONSOLE AND A_WINDOWS)
    message(FATAL_ERROR "add_onefile_launcher(${target}): give CONSOLE or WINDOWS, not both")
  endif()
  if(A_CONSOLE)
    list(APPEND ${out_args} --console)
  elseif(A_WINDOWS)
    list(APPEND ${out_args} --windows)
  endif()
  if(DEFINED A_SIGN_COMMAND)
    # The user's own command line, run by the tool (see onefile-pack --help).
    string(FIND "${A_SIGN_COMMAND}" "{in}" _onefile_at)
    if(_onefile_at EQUAL -1)
      message(FATAL_ERROR "add_onefile_launcher(${target}): SIGN_COMMAND must name the file to sign as {in}")
    endif()
    list(APPEND ${out_args} "--sign-command=${A_SIGN_COMMAND}")
  endif()
  if(A_VERIFY AND NOT A_WARM_START)
    message(FATAL_ERROR "add_onefile_launcher(${target}): VERIFY belongs to WARM_START (WARM_START VERIFY)")
  endif()
  if(A_IN_PLACE AND NOT A_WARM_START)
    message(FATAL_ERROR "add_onefile_launcher(${target}): IN_PLACE belongs to WARM_START (WARM_START IN_PLACE)")
  endif()
  if(A_IN_PLACE)
    list(APPEND ${out_args} --in-place)
  endif()
  if(A_NO_PROGRESS)
    list(APPEND ${out_args} --no-progress)
  endif()
  if(A_WARM_START AND A_VERIFY)
    list(APPEND ${out_args} --warm-start=verify)
  elseif(A_WARM_START)
    list(APPEND ${out_args} --warm-start)
  endif()
  if(DEFINED A_DLL_SEARCH)
    # Where the application's libraries are searched (onefile-pack --help):
    # RESTRICTED, the default, or CLASSIC for applications that rely on PATH.
    if(A_DLL_SEARCH STREQUAL "CLASSIC" OR A_DLL_SEARCH STREQUAL "RESTRICTED")
      string(TOLOWER "${A_DLL_SEARCH}" _onefile_search)
      list(APPEND ${out_args} "--dll-search=${_onefile_search}")
    else()
      message(FATAL_ERROR "add_onefile_launcher(${target}): DLL_SEARCH takes CLASSIC or RESTRICTED, not '${A_DLL_SEARCH}'")
    endif()
  endif()
  if(DEFINED A_CODE_PAGE)
    # The one active code page a manifest can ask for besides the system's own.
    string(TOUPPER "${A_CODE_PAGE}" _onefile_code_page)
    if(NOT _onefile_code_page STREQUAL "UTF-8")
      message(FATAL_ERROR "add_onefile_launcher(${target}): CODE_PAGE '${A_CODE_PAGE}' is not UTF-8, the only one")
    endif()
    list(APPEND ${out_args} --code-page=utf-8)
  endif()
  # A manifest of the user's own is the whole manifest: the tool refuses the
  # settings it would otherwise write into its own, and so does the configure step.
  if(DEFINED A_MANIFEST)
    foreach(_onefile_setting CODE_PAGE MANIFEST_NAME)
      if(DEFINED A_${_onefile_setting})
        message(FATAL_ERROR "add_onefile_launcher(${target}): MANIFEST is the whole manifest; put what "
                            "${_onefile_setting} would set into that file instead")
      endif()
    endforeach()
  endif()
  foreach(_onefile_setting ICON MANIFEST)
    if(DEFINED A_${_onefile_setting})
      if(NOT EXISTS "${A_${_onefile_setting}}")
        message(FATAL_ERROR "add_onefile_launcher(${target}): ${_onefile_setting} '${A_${_onefile_setting}}' does not exist")
      endif()
      string(TOLOWER "${_onefile_setting}" _onefile_option)
      list(APPEND ${out_args} "--${_onefile_option}=${A_${_onefile_setting}}")
      list(APPEND ${out_depends} "${A_${_onefile_setting}}")
    endif()
  endforeach()
endmacro()

# The main entry of add_onefile_launcher's caller (its A_ variables): the
# path inside APP_DIR of MAIN_LIBRARY or MAIN_PROGRAM, whichever was given,
# into `out_main`; and into `out_follows` whether the tool picks the flavour
# (a program without CONSOLE or WINDOWS: the one of its own subsystem).
macro(_onefile_main_entry target out_main out_follows)
  if(A_MAIN_LIBRARY AND A_MAIN_PROGRAM)
    message(FATAL_ERROR "add_onefile_launcher(${target}): give MAIN_LIBRARY or MAIN_PROGRAM, not both")
  endif()
  set(${out_main} "${A_MAIN_LIBRARY}${A_MAIN_PROGRAM}")
  if(A_MAIN_PROGRAM AND NOT A_CONSOLE AND NOT A_WINDOWS)
    set(${out_follows} TRUE)
  else()
    set(${out_follows} FALSE)
  endif()
endmacro()

# Whether add_custom_command may take a DEPFILE in this build: the packing
# tool's dependency file (every file and folder it packed) then reruns it
# whenever a file in the folder changes, appears or goes. Ninja has taken
# one since CMake 3.7, Makefiles since 3.20; CMake refuses it elsewhere,
# where only DEPENDS reruns the tool.
function(_onefile_depfile_supported out)
  if(CMAKE_GENERATOR MATCHES "Ninja" OR
     (CMAKE_GENERATOR MATCHES "Makefiles" AND CMAKE_VERSION VERSION_GREATER_EQUAL 3.20))
    set(${out} TRUE PARENT_SCOPE)
  else()
    set(${out} FALSE PARENT_SCOPE)
  endif()
endfunction()

# The launcher `target` made by the packing tool alone, as a project that
# uses onefile makes it: `onefile-pack build` writes
# <OUTPUT_NAME or target>.exe into the calling folder's build folder from
# the ready launcher of the flavour (in `launcher_dir`) and the application
# folder; the target's property ONEFILE_FILE names the file. Nothing is
# compiled in the calling folder, which may not even enable C++. `tool_targets`
# are the targets that make the tool and the ready launchers, when the same
# build makes them. Takes the arguments of add_onefile_launcher (APP_DIR and
# MAIN_LIBRARY or MAIN_PROGRAM, the settings, DEPENDS, PACK_OPTIONS, OUTPUT_NAME).
function(_onefile_add_tool_launcher target packer launcher_dir tool_targets)
  cmake_parse_arguments(A "${ONEFILE_SETTING_FLAGS}"
                        "APP_DIR;MAIN_LIBRARY;MAIN_PROGRAM;OUTPUT_NAME;${ONEFILE_SETTING_VALUES}"
                        "DEPENDS;PACK_OPTIONS" ${ARGN})
  _onefile_setting_arguments(${target} args depends)
  _onefile_main_entry(${target} main follows_program)
  if(NOT A_APP_DIR OR main STREQUAL "")
    message(FATAL_ERROR "add_onefile_launcher(${target}): give APP_DIR and MAIN_LIBRARY (or MAIN_PROGRAM)")
  endif()
  if(A_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "add_onefile_launcher(${target}): unknown arguments ${A_UNPARSED_ARGUMENTS}")
  endif()
  set(gui "${launcher_dir}/onefile-launcher-gui.exe")
  set(console "${launcher_dir}/onefile-launcher-console.exe")
  if(follows_program)
    # The tool picks the ready launcher of the program's subsystem.
    set(ready "${gui}" "${console}")
    set(launcher_args --launcher-dir "${launcher_dir}")
  elseif(A_CONSOLE)
    set(ready "${console}")
    set(launcher_args --launcher "${console}")
  else()
    set(ready "${gui}")
    set(launcher_args --launcher "${gui}")
  endif()
  set(name "${target}")
  if(A_OUTPUT_NAME)
    set(name "${A_OUTPUT_NAME}")
  endif()
  set(output "${CMAKE_CURRENT_BINARY_DIR}/${name}.exe")
  set(depfile_args "")
  _onefile_depfile_supported(with_depfile)
  if(with_depfile)
    set(depfile "${CMAKE_CURRENT_BINARY_DIR}/${name}.exe.d")
    set(depfile_args DEPFILE "${depfile}")
    list(APPEND args "--depfile=${depfile}")
  endif()
  set(file_depends "")
  set(target_depends ${tool_targets})
  foreach(dependency ${A_DEPENDS})
    if(TARGET ${dependency})
      list(APPEND target_depends ${dependency})
      list(APPEND file_depends "$<TARGET_FILE:${dependency}>")
    else()
      list(APPEND file_depends "${dependency}")
    endif()
  endforeach()
  add_custom_command(OUTPUT "${output}"
    COMMAND "${packer}" build "${A_APP_DIR}" "${main}" -o "${output}" ${launcher_args} --quiet
            ${args} ${A_PACK_OPTIONS}
    DEPENDS "${packer}" ${ready} ${depends} ${file_depends} ${target_depends}
    ${depfile_args}
    COMMENT "Making ${name}.exe from ${A_APP_DIR}"
    VERBATIM)
  add_custom_target(${target} ALL DEPENDS "${output}")
  set_target_properties(${target} PROPERTIES ONEFILE_FILE "${output}")
endfunction()
