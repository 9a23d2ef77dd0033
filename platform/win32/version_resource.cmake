# Gives the Windows executable `brivel` a version resource made from
# BRIVEL_VERSION ("1.2.3" -> file version 1.2.3.0).
string(REGEX MATCHALL "[0-9]+" _brivel_version_parts "${BRIVEL_VERSION}")
list(APPEND _brivel_version_parts 0 0 0 0)
list(SUBLIST _brivel_version_parts 0 4 _brivel_version_parts)
list(JOIN _brivel_version_parts "," BRIVEL_VERSION_COMMAS)
configure_file(${CMAKE_CURRENT_LIST_DIR}/brivel.rc.in ${CMAKE_BINARY_DIR}/brivel.rc @ONLY)
target_sources(brivel PRIVATE ${CMAKE_BINARY_DIR}/brivel.rc)
