# Junctions above a run's folders, which a test re-points after the run has
# checked what it holds: cmake -Dfixture=<folder> -Dswapper=<script> -P bind_fixture.cmake
#   <folder>/above_<case> -> held_<case>   for each case; <folder>/decoy is
#   where a swapped link leads. The swapper (support/link_swapper.sh) runs in
#   the background until the folder goes.
file(REMOVE_RECURSE "${fixture}")
file(MAKE_DIRECTORY "${fixture}/decoy/run")
foreach(case run in_place warm)
  file(MAKE_DIRECTORY "${fixture}/held_${case}")
  file(CREATE_LINK "held_${case}" "${fixture}/above_${case}" SYMBOLIC)
endforeach()
execute_process(COMMAND sh -c "setsid sh '${swapper}' '${fixture}' </dev/null >/dev/null 2>&1 &")
