# Included before any target exists when QUILLON_FUZZ is on: every object of
# the tree gets the coverage hooks libFuzzer steers by, and the sanitizers,
# so that a fault inside the libraries is caught where it happens.
if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "QUILLON_FUZZ needs clang: configure with -DCMAKE_CXX_COMPILER=clang++")
endif()
add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined
    -fno-omit-frame-pointer)
add_link_options(-fsanitize=address,undefined)
