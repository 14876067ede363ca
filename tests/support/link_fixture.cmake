# Makes a folder with a host symbolic link in it: cmake -Dfixture=<folder> -P link_fixture.cmake
#   <folder>/tree/link -> ../outside, <folder>/outside/must_survive.txt, <folder>/outside/inner/...
file(REMOVE_RECURSE "${fixture}")
file(MAKE_DIRECTORY "${fixture}/tree" "${fixture}/outside/inner")
file(WRITE "${fixture}/outside/must_survive.txt" "keep")
file(WRITE "${fixture}/outside/inner/must_survive_too.txt" "keep")
file(CREATE_LINK "../outside" "${fixture}/tree/link" SYMBOLIC)
