# quillon_add_test(<name> SOURCES <files...> [LIBRARIES <targets...>] [SLOW <functions...>])
# Builds one QtTest executable and registers it with CTest under its own name.
# The test functions named after SLOW, which wait out a real lock program's
# own pauses and so take half a minute or more each, run as a second entry,
# <name>_slow, labelled slow: `ctest -LE slow` leaves them out. Each of them
# begins with QUILLON_SLOW_TEST() (tests/slowtest.h), which skips it in the
# first entry.
function(quillon_add_test name)
    cmake_parse_arguments(ARG "" "" "SOURCES;LIBRARIES;SLOW" ${ARGN})
    add_executable(${name} ${ARG_SOURCES})
    target_link_libraries(${name} PRIVATE Qt6::Test ${ARG_LIBRARIES})
    target_compile_definitions(${name} PRIVATE
        QUILLON_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
        QUILLON_TEST_DATA_DIR="${CMAKE_CURRENT_SOURCE_DIR}/data")
    add_test(NAME ${name} COMMAND ${name})
    if(ARG_SLOW)
        set_tests_properties(${name} PROPERTIES ENVIRONMENT QUILLON_SKIP_SLOW_TESTS=1)
        add_test(NAME ${name}_slow COMMAND ${name} ${ARG_SLOW})
        set_tests_properties(${name}_slow PROPERTIES LABELS slow)
    endif()
endfunction()
