# Makes the link fixture of store_tests: cmake -Dfixture=<folder> -P warm_link_fixture.cmake
# In a product folder, links with store names pointing at folders with files:
# one with this bundle's identity (a store refused and replaced), one with
# another (an old version's store removed).
file(REMOVE_RECURSE "${fixture}")
set(product "${fixture}/root/Warm Company/Warm_ Product_")
file(MAKE_DIRECTORY "${product}")
foreach(target outside_own outside_old)
  file(MAKE_DIRECTORY "${fixture}/${target}/inner")
  file(WRITE "${fixture}/${target}/must_survive.txt" "keep")
  file(WRITE "${fixture}/${target}/inner/must_survive_too.txt" "keep")
endforeach()
file(CREATE_LINK "../../../outside_own" "${product}/fedcba9876543210" SYMBOLIC)
file(CREATE_LINK "../../../outside_old" "${product}/0123456789abcdef" SYMBOLIC)
