# The newest release in the metainfo is the version the programs report, so a new version number
# cannot ship without its release entry.
file(STRINGS ${METAINFO} release REGEX "<release " LIMIT_COUNT 1)
if(NOT release MATCHES "version=\"([^\"]+)\"")
    message(FATAL_ERROR "${METAINFO}: no release entry")
endif()
if(NOT CMAKE_MATCH_1 STREQUAL VERSION)
    message(FATAL_ERROR "${METAINFO}: the newest release is ${CMAKE_MATCH_1}, the project is ${VERSION}")
endif()
