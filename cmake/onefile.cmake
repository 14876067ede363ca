# add_onefile_launcher(<target>
#     APP_DIR <folder> MAIN_LIBRARY <path inside the folder>   # pack a folder
#   | APP_DIR <folder> MAIN_PROGRAM <path inside the folder>   # pack a folder around a program
#   | BUNDLE <file>                                             # embed a ready bundle
#   | NO_BUNDLE                                                 # no bundle resource at all
#   [DEPENDS <targets or files the folder's content comes from>...]
#   [COMPANY <text>] [VERSION <a.b.c.d>] [PRODUCT_NAME <text>] [MANIFEST_NAME <text>]
#   [ICON <.ico or .png file>] [UNPACK_TEMPLATE <template>] [PACK_OPTIONS <packer options>...]
#   [SIGN_COMMAND <template>] [CODE_PAGE UTF-8] [MANIFEST <file>] [DLL_SEARCH CLASSIC|RESTRICTED]
#   [OUTPUT_NAME <name>] [CONSOLE | WINDOWS] [WARM_START [VERIFY] [IN_PLACE]] [NO_PROGRESS] [WITH_C_RUNTIME])
#
# MAIN_PROGRAM packs an ordinary 64-bit program (an .exe) in place of a
# library exporting run_code: the launcher starts it from the run folder with
# the caller's command line. Its flavour follows the program's subsystem
# unless CONSOLE or WINDOWS says otherwise (the tool warns when they
# contradict the program).
#
# CODE_PAGE UTF-8 puts the UTF-8 active code page into the launcher's
# manifest: the application's ANSI functions (fopen, CreateFileA, the C
# runtime's narrow arguments) then take UTF-8, so names outside the system's
# ANSI code page work. MANIFEST gives a whole manifest of your own instead of
# the one the tool writes (the tool checks it). A MAIN_PROGRAM refuses
# CODE_PAGE and DLL_SEARCH: a program's own manifest sets its code page, and
# the program its own library search.
#
# With APP_DIR, the tool lists every file and folder it packed in a
# dependency file (Ninja and Makefiles), so changing, adding or removing a
# file in the folder makes the launcher again, not only a change of DEPENDS.
#
# WARM_START keeps the unpacked files in a per-user store under the local
# application-data folder and gives every later run hard links to them in a
# folder of its own, instead of decoding the bundle again; VERIFY adds a check
# of every file's contents at each start. IN_PLACE runs the application from
# the store itself, in the launcher's own process: no run folder, no second
# process (a MAIN_PROGRAM starts from the store as the launcher's child).
#
# DLL_SEARCH CLASSIC keeps the system's classic library search for the
# application (its launcher's folder, the current folder and PATH among the
# places searched), for applications that rely on libraries found on PATH;
# the default, RESTRICTED, searches only the unpack folder and System32.
#
# CONSOLE makes the console flavour, for command-line tools: the same code and
# resources in an image of the console subsystem, which shares the terminal it
# is started from (the code reads the subsystem from its own image header).
# Without it the launcher is the windowed flavour: no console of its own.
#
# NO_PROGRESS: never show progress. By default a start that unpacks for long
# shows a small window with a progress bar and Cancel (the console flavour:
# one line on standard error, when that is a console) once 0.8 s have passed
# and the rest is expected to take at least another second.
#
# Makes one launcher executable the way a user without a compiler makes one:
# `onefile-pack build` writes the bundle, the settings and the resources into
# a copy of the ready launcher (the launcher's code linked once, with the
# default settings and icon and no bundle). The settings are checked by the
# tool; a refused one fails the build with the tool's message.
#
# SIGN_COMMAND is a command line of your own that signs one file, naming it
# {in} and, when the signer writes a new file, that file {out} (the tool puts
# in the quoted paths). A staged copy of every unsigned PE file of APP_DIR is
# signed before it is packed, and the finished launcher last. A failing
# command fails the build, naming the file.
set(ONEFILE_CMAKE_DIR "${CMAKE_CURRENT_LIST_DIR}" CACHE INTERNAL "onefile's CMake files")
# The wrapper for a program with a `main`, and the examples that use it, as
# the installed package names them (cache entries, so that a project that
# builds onefile as a part of itself sees them too).
set(ONEFILE_EXAMPLES_DIR "${ONEFILE_ROOT}/examples" CACHE INTERNAL "onefile's examples")
set(ONEFILE_RUN_CODE_SOURCE "${ONEFILE_EXAMPLES_DIR}/run_code.c" CACHE INTERNAL "the run_code wrapper")
include("${CMAKE_CURRENT_LIST_DIR}/onefile_settings.cmake")

# Flags of the launcher image (the subsystem comes with the flavour, below):
# Windows 6.0, relocatable with
# high-entropy ASLR, DEP, terminal-server aware, 1 MiB stack and heap reserve.
# File alignment 4096 keeps the resource section (the bundle) page-aligned in
# the file, so the system can map it instead of reading it whole.
set(ONEFILE_IMAGE_LINK_OPTIONS
    -s
    -Wl,--major-os-version=6,--minor-os-version=0
    -Wl,--major-subsystem-version=6,--minor-subsystem-version=0
    -Wl,--dynamicbase,--high-entropy-va,--nxcompat,--tsaware
    -Wl,--stack=1048576,--heap=1048576
    -Wl,--file-alignment=4096
    -Wl,--gc-sections CACHE INTERNAL "")

# The launcher itself carries no C runtime: the toolchain's would add its
# DLL and thread-local storage to the image. Its entry and the few library
# functions it needs are its own (main/entry.cpp,
# main/standalone_runtime.cpp); the windowed image imports the kernel and
# shell services and nothing else, the console image the kernel alone. libgcc provides the stack probe for the large
# stack frames.
set(ONEFILE_STANDALONE_LINK_OPTIONS
    ${ONEFILE_IMAGE_LINK_OPTIONS}
    -nostartfiles -nodefaultlibs -Wl,--entry=launcher_start CACHE INTERNAL "")

# The subsystem of each flavour of the launcher.
set(ONEFILE_FLAVOUR_LINK_OPTIONS_GUI -mwindows CACHE INTERNAL "")
set(ONEFILE_FLAVOUR_LINK_OPTIONS_CONSOLE -mconsole CACHE INTERNAL "")
# What each flavour links besides the code library: the console image its
# own shell calls (base/shell_calls.h), taken by the linker in place of the
# imported ones the library carries, so it imports KERNEL32 alone and the
# windowed image KERNEL32 and SHELL32.
set(ONEFILE_FLAVOUR_OBJECTS_GUI "" CACHE INTERNAL "")
set(ONEFILE_FLAVOUR_OBJECTS_CONSOLE "$<TARGET_OBJECTS:onefile_console_shell_calls>" CACHE INTERNAL "")

# Programs of the same image shape that keep the C runtime (the benchmark's
# floor programs), with a wide GUI entry.
set(ONEFILE_LAUNCHER_LINK_OPTIONS -municode -static ${ONEFILE_FLAVOUR_LINK_OPTIONS_GUI} ${ONEFILE_IMAGE_LINK_OPTIONS} CACHE INTERNAL "")

# The default icon, carried by the ready launchers; the tool keeps it when a
# launcher is made without an icon of its own. Drawn by make_icon.py and kept
# in the tree (a test checks the two agree), so that building a launcher
# needs no Python.
set(ONEFILE_DEFAULT_ICON "${CMAKE_CURRENT_LIST_DIR}/default_icon.ico" CACHE INTERNAL "")
set(ONEFILE_DEFAULT_ICON_RC "${PROJECT_BINARY_DIR}/onefile_default_icon.rc" CACHE INTERNAL "")
function(_onefile_default_icon)
  if(NOT EXISTS "${ONEFILE_DEFAULT_ICON_RC}")
    file(CONFIGURE OUTPUT "${ONEFILE_DEFAULT_ICON_RC}" CONTENT "LANGUAGE 0, 0\n1 ICON \"${ONEFILE_DEFAULT_ICON}\"\n")
  endif()
  set_source_files_properties("${ONEFILE_DEFAULT_ICON_RC}" PROPERTIES OBJECT_DEPENDS "${ONEFILE_DEFAULT_ICON}")
endfunction()

# The ready launchers go here, with the Windows build of the packing tool,
# which finds them beside itself.
set(ONEFILE_LAUNCHER_DIR "${PROJECT_BINARY_DIR}/launchers" CACHE INTERNAL "")

# WIN32 for the windowed flavour; nothing for the console one, whose
# subsystem option must not meet CMake's -mwindows on the link line.
function(_onefile_flavour_executable_kind flavour out)
  if(flavour STREQUAL "GUI")
    set(${out} WIN32 PARENT_SCOPE)
  else()
    set(${out} "" PARENT_SCOPE)
  endif()
endfunction()

# The ready launcher of `flavour` (GUI or CONSOLE): target
# onefile_launcher_<flavour in lower case>, file onefile-launcher-<flavour>.exe.
function(onefile_ready_launcher flavour)
  string(TOLOWER "${flavour}" name)
  set(target onefile_launcher_${name})
  if(TARGET ${target})
    return()
  endif()
  _onefile_default_icon()
  _onefile_flavour_executable_kind(${flavour} kind)
  add_executable(${target} ${kind} $<TARGET_OBJECTS:onefile_launcher_start> ${ONEFILE_FLAVOUR_OBJECTS_${flavour}}
                 "${ONEFILE_SETTINGS_DEFAULTS_SOURCE}" "${ONEFILE_DEFAULT_ICON_RC}")
  target_link_libraries(${target} PRIVATE onefile_core kernel32 shell32 gcc)
  target_link_options(${target} PRIVATE ${ONEFILE_FLAVOUR_LINK_OPTIONS_${flavour}} ${ONEFILE_STANDALONE_LINK_OPTIONS})
  set_target_properties(${target} PROPERTIES OUTPUT_NAME "onefile-launcher-${name}"
                        RUNTIME_OUTPUT_DIRECTORY "${ONEFILE_LAUNCHER_DIR}")
endfunction()

# Runs `onefile-pack build` after `target` is linked, writing the target's
# file from `launcher` with the tool arguments `args`. `base` (when
# SELF_BASE) means the target's own linked image is the launcher to start
# from: it is first moved aside, since the tool refuses to overwrite its input.
# LAUNCHER_DIR <folder>, in place of `launcher`, lets the tool pick the ready
# launcher of the folder by the flavour the main entry asks for.
function(_onefile_build_after_link target launcher)
  cmake_parse_arguments(A "SELF_BASE" "LAUNCHER_DIR" "ARGS;LINK_DEPENDS" ${ARGN})
  set(commands "")
  if(A_SELF_BASE)
    file(MAKE_DIRECTORY "${CMAKE_CURRENT_BINARY_DIR}/${target}.onefile")
    set(launcher "${CMAKE_CURRENT_BINARY_DIR}/${target}.onefile/base.exe")
    list(APPEND commands COMMAND ${CMAKE_COMMAND} -E rename "$<TARGET_FILE:${target}>" "${launcher}")
  endif()
  if(A_LAUNCHER_DIR)
    set(launcher_args --launcher-dir "${A_LAUNCHER_DIR}")
  else()
    set(launcher_args --launcher "${launcher}")
  endif()
  add_custom_command(TARGET ${target} POST_BUILD ${commands}
    COMMAND "${ONEFILE_PACKER}" build --quiet ${launcher_args} -o "$<TARGET_FILE:${target}>" ${A_ARGS}
    VERBATIM)
  # The link (and so the tool) runs again whenever one of its inputs changes.
  set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS "${ONEFILE_PACKER}" ${A_LINK_DEPENDS})
  add_dependencies(${target} host_tools)
  set_property(TARGET ${target} PROPERTY ONEFILE_BUILD_ARGS "${A_ARGS}")
  set_property(TARGET ${target} PROPERTY ONEFILE_BUILD_LINK_DEPENDS "${A_LINK_DEPENDS}")
endfunction()

# Gives `target`, a program of the launcher's image shape that links the
# settings block (launcher/settings_defaults.cpp), exactly the resources and
# settings of the launcher `like` (the benchmark's floor programs).
function(onefile_build_like target like)
  get_target_property(args ${like} ONEFILE_BUILD_ARGS)
  get_target_property(link_depends ${like} ONEFILE_BUILD_LINK_DEPENDS)
  target_sources(${target} PRIVATE "${ONEFILE_SETTINGS_DEFAULTS_SOURCE}")
  target_include_directories(${target} PRIVATE "${ONEFILE_ROOT}")
  target_link_options(${target} PRIVATE -Wl,--require-defined=g_build_settings)
  # The launcher's icon comes from its ready launcher, which this program is not.
  if(NOT args MATCHES "--icon=")
    list(APPEND args "--icon=${ONEFILE_DEFAULT_ICON}")
  endif()
  _onefile_build_after_link(${target} "" SELF_BASE ARGS ${args} LINK_DEPENDS ${link_depends})
  get_target_property(like_dependencies ${like} MANUALLY_ADDED_DEPENDENCIES)
  if(like_dependencies)
    add_dependencies(${target} ${like_dependencies})
  endif()
endfunction()

function(add_onefile_launcher target)
  # In a project that builds onefile as a part of itself the tool makes the
  # launcher from the ready one, exactly as with the installed package.
  if(NOT ONEFILE_IS_TOP_LEVEL)
    string(TOLOWER "${ONEFILE_READY_FLAVOURS}" ready_names)
    list(TRANSFORM ready_names PREPEND onefile_launcher_)
    _onefile_add_tool_launcher(${target} "${ONEFILE_PACKER}" "${ONEFILE_LAUNCHER_DIR}" "host_tools;${ready_names}"
                               ${ARGN})
    return()
  endif()
  cmake_parse_arguments(A "NO_BUNDLE;WITH_C_RUNTIME;${ONEFILE_SETTING_FLAGS}"
    "APP_DIR;MAIN_LIBRARY;MAIN_PROGRAM;BUNDLE;OUTPUT_NAME;${ONEFILE_SETTING_VALUES}"
    "DEPENDS;PACK_OPTIONS" ${ARGN})
  if(A_CONSOLE)
    set(flavour CONSOLE)
  else()
    set(flavour GUI)
  endif()
  _onefile_setting_arguments(${target} args link_depends)
  _onefile_main_entry(${target} main follows_program)
  # The packing step signs the folder's libraries; the build step, which
  # gets the same option with the settings, signs the launcher.
  set(pack_args "")
  if(DEFINED A_SIGN_COMMAND)
    set(pack_args "--sign-command=${A_SIGN_COMMAND}")
  endif()
  if(A_CONSOLE AND A_WITH_C_RUNTIME)
    # Such a copy brings a windowed entry of its own.
    message(FATAL_ERROR "add_onefile_launcher(${target}): CONSOLE and WITH_C_RUNTIME do not go together")
  endif()

  set(gen "${CMAKE_CURRENT_BINARY_DIR}/${target}.onefile")
  file(MAKE_DIRECTORY "${gen}")
  if(A_NO_BUNDLE)
    list(APPEND args --no-bundle)
  elseif(A_BUNDLE)
    if(NOT EXISTS "${A_BUNDLE}" AND NOT A_DEPENDS)
      message(FATAL_ERROR "add_onefile_launcher(${target}): BUNDLE '${A_BUNDLE}' does not exist")
    endif()
    list(APPEND args "--bundle=${A_BUNDLE}")
    list(APPEND link_depends "${A_BUNDLE}")
  elseif(A_APP_DIR AND NOT main STREQUAL "")
    # Packed by a step of its own, so the build knows which files it comes
    # from; the bundle stays in ${gen} for tests that embed it elsewhere.
    # The build step finds the main entry's kind in the bundle.
    set(bundle_file "${gen}/bundle.bin")
    set(depfile_args "")
    _onefile_depfile_supported(with_depfile)
    if(with_depfile)
      list(APPEND pack_args "--depfile=${bundle_file}.d")
      set(depfile_args DEPFILE "${bundle_file}.d")
    endif()
    add_custom_command(OUTPUT "${bundle_file}"
      COMMAND "${ONEFILE_PACKER}" pack "${A_APP_DIR}" "${main}" -o "${bundle_file}" --quiet ${A_PACK_OPTIONS}
              ${pack_args}
      DEPENDS host_tools "${ONEFILE_PACKER}" ${A_DEPENDS}
      ${depfile_args}
      COMMENT "Packing ${A_APP_DIR} for ${target}"
      VERBATIM)
    add_custom_target(${target}_bundle DEPENDS "${bundle_file}")
    list(APPEND args "--bundle=${bundle_file}")
    list(APPEND link_depends "${bundle_file}")
  else()
    message(FATAL_ERROR "add_onefile_launcher(${target}): give APP_DIR and MAIN_LIBRARY (or MAIN_PROGRAM), BUNDLE, "
                        "or NO_BUNDLE")
  endif()

  _onefile_default_icon()
  if(A_WITH_C_RUNTIME)
    # An instrumented copy (the benchmark's traced launcher) whose extra code
    # needs the C runtime: it brings its own wWinMain, and is its own ready
    # launcher.
    add_executable(${target} WIN32 "${ONEFILE_SETTINGS_DEFAULTS_SOURCE}" "${ONEFILE_DEFAULT_ICON_RC}")
    target_link_libraries(${target} PRIVATE onefile_core)
    target_link_options(${target} PRIVATE ${ONEFILE_LAUNCHER_LINK_OPTIONS})
      _onefile_build_after_link(${target} "" SELF_BASE ARGS ${args} LINK_DEPENDS ${link_depends})
  else()
    # Linked like the ready launcher (so the target has a file of its own to
    # write), then replaced by the tool's copy of the ready launcher itself.
    onefile_ready_launcher(${flavour})
    string(TOLOWER "${flavour}" flavour_name)
    set(ready onefile_launcher_${flavour_name})
    _onefile_flavour_executable_kind(${flavour} kind)
    add_executable(${target} ${kind} $<TARGET_OBJECTS:onefile_launcher_start> ${ONEFILE_FLAVOUR_OBJECTS_${flavour}}
                   "${ONEFILE_SETTINGS_DEFAULTS_SOURCE}")
    target_link_libraries(${target} PRIVATE onefile_core kernel32 shell32 gcc)
    target_link_options(${target} PRIVATE ${ONEFILE_FLAVOUR_LINK_OPTIONS_${flavour}} ${ONEFILE_STANDALONE_LINK_OPTIONS})
    add_dependencies(${target} ${ready})
    set(ready_file "${ONEFILE_LAUNCHER_DIR}/onefile-launcher-${flavour_name}.exe")
    if(follows_program)
      # The tool picks the ready launcher of the program's subsystem.
      onefile_ready_launcher(CONSOLE)
      add_dependencies(${target} onefile_launcher_console)
      set(console_file "${ONEFILE_LAUNCHER_DIR}/onefile-launcher-console.exe")
      _onefile_build_after_link(${target} "" LAUNCHER_DIR "${ONEFILE_LAUNCHER_DIR}" ARGS ${args}
                                LINK_DEPENDS ${link_depends} "${ready_file}" "${console_file}")
    else()
      _onefile_build_after_link(${target} "${ready_file}" ARGS ${args} LINK_DEPENDS ${link_depends} "${ready_file}")
    endif()
  endif()
  if(A_OUTPUT_NAME)
    set_target_properties(${target} PROPERTIES OUTPUT_NAME "${A_OUTPUT_NAME}")
  endif()
  if(A_APP_DIR)
    add_dependencies(${target} ${target}_bundle)
  endif()
  if(A_DEPENDS)
    foreach(dependency ${A_DEPENDS})
      if(TARGET ${dependency})
        add_dependencies(${target} ${dependency})
      endif()
    endforeach()
  endif()
endfunction()
