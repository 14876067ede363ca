# The links package managers install, made on the host before the launch
# tests run (a Windows program under Wine cannot make a host link):
#   cmake -Dfixture=<folder> -P links_fixture.cmake
#   <folder>/<launcher>.exe -> ../targets/<launcher>.exe   (winget's Links)
#   <folder>/current -> ../targets                          (scoop's junction)
file(REMOVE_RECURSE "${fixture}")
file(MAKE_DIRECTORY "${fixture}")
foreach(name shipped-library shipped-program shipped-in-place)
  file(CREATE_LINK "../targets/${name}.exe" "${fixture}/${name}.exe" SYMBOLIC)
endforeach()
file(CREATE_LINK "../targets" "${fixture}/current" SYMBOLIC)
