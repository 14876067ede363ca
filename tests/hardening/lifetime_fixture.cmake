# Makes the link fixture of lifetime_tests: cmake -Dfixture=<folder> -P lifetime_fixture.cmake
# A link with a run folder's name, and the lock file of an ended run beside it.
file(REMOVE_RECURSE "${fixture}")
file(MAKE_DIRECTORY "${fixture}/temp" "${fixture}/outside/inner")
file(WRITE "${fixture}/outside/must_survive.txt" "keep")
file(WRITE "${fixture}/outside/inner/must_survive_too.txt" "keep")
file(CREATE_LINK "../outside" "${fixture}/temp/onefile_1_2" SYMBOLIC)
file(WRITE "${fixture}/temp/onefile_1_2.lock" "")
