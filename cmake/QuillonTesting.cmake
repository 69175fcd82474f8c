# quillon_add_test(<name> SOURCES <files...> [LIBRARIES <targets...>])
# Builds one QtTest executable and registers it with CTest under its own name.
function(quillon_add_test name)
    cmake_parse_arguments(ARG "" "" "SOURCES;LIBRARIES" ${ARGN})
    add_executable(${name} ${ARG_SOURCES})
    target_link_libraries(${name} PRIVATE Qt6::Test ${ARG_LIBRARIES})
    target_compile_definitions(${name} PRIVATE
        QUILLON_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
        QUILLON_TEST_DATA_DIR="${CMAKE_CURRENT_SOURCE_DIR}/data")
    add_test(NAME ${name} COMMAND ${name})
endfunction()
