# Run by CTest: cmake -DBUILD_DIR=... -DPREFIX=... -DAPP_DIR=... -P install_layout.cmake
file(REMOVE_RECURSE "${PREFIX}")
execute_process(COMMAND "${CMAKE_COMMAND}" --install "${BUILD_DIR}" --prefix "${PREFIX}"
                OUTPUT_QUIET RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "cmake --install failed (${result})")
endif()
foreach(file bin/onefile-pack bin/onefile-pack.exe share/onefile/onefile-launcher-gui.exe
             share/onefile/onefile-launcher-console.exe share/onefile/examples/run_code.c
             share/onefile/examples/linecount/CMakeLists.txt share/doc/onefile/LICENSE)
  if(NOT EXISTS "${PREFIX}/${file}")
    message(FATAL_ERROR "the prefix lacks ${file}")
  endif()
endforeach()

# The package's header comment names every keyword its add_onefile_launcher takes.
set(package_dir "${PREFIX}/lib/cmake/onefile")
include("${package_dir}/onefile_settings.cmake")
file(STRINGS "${package_dir}/onefileConfig.cmake" header REGEX "^#")
string(JOIN "\n" header ${header})
foreach(keyword APP_DIR MAIN_LIBRARY DEPENDS OUTPUT_NAME PACK_OPTIONS ${ONEFILE_SETTING_FLAGS} ${ONEFILE_SETTING_VALUES})
  if(NOT header MATCHES "[[ ]${keyword}[] ]")
    message(FATAL_ERROR "the header of onefileConfig.cmake does not name ${keyword}")
  endif()
endforeach()

execute_process(COMMAND "${PREFIX}/bin/onefile-pack" build "${APP_DIR}" sample_app.dll -o "${PREFIX}/app.exe"
                        --fast --quiet --company "Installed"
                RESULT_VARIABLE result ERROR_VARIABLE errors)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "the installed tool could not build: ${errors}")
endif()
execute_process(COMMAND "${PREFIX}/bin/onefile-pack" info "${PREFIX}/app.exe"
                RESULT_VARIABLE result OUTPUT_VARIABLE info ERROR_VARIABLE errors)
if(NOT result EQUAL 0 OR NOT info MATCHES "company: +Installed\n" OR NOT info MATCHES "main library: +sample_app.dll")
  message(FATAL_ERROR "info on the installed tool's launcher: ${result} ${errors}\n${info}")
endif()
# The console flavour from the installed ready launcher of that flavour.
execute_process(COMMAND "${PREFIX}/bin/onefile-pack" build "${APP_DIR}" sample_app.dll -o "${PREFIX}/tool.exe"
                        --fast --quiet --console
                RESULT_VARIABLE result ERROR_VARIABLE errors)
execute_process(COMMAND "${PREFIX}/bin/onefile-pack" info "${PREFIX}/tool.exe" OUTPUT_VARIABLE info)
if(NOT result EQUAL 0 OR NOT info MATCHES "flavour: +console\n")
  message(FATAL_ERROR "the installed tool's console launcher: ${result} ${errors}\n${info}")
endif()
file(REMOVE_RECURSE "${PREFIX}")
