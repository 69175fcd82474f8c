# The language, warning and checking settings of the mailbox library, its tool,
# tests and benchmarks; Vellum, built here as a subdirectory, gets them too.
# Configured on its own, Vellum takes vellum/cmake/CompileSettings.cmake instead.
set(CMAKE_CXX_STANDARD 17)
set(CMAKE_CXX_STANDARD_REQUIRED ON)
set(CMAKE_CXX_EXTENSIONS OFF)
set(CMAKE_CXX_VISIBILITY_PRESET hidden)
set(CMAKE_VISIBILITY_INLINES_HIDDEN ON)
set(CMAKE_AUTOMOC ON)

add_compile_options(-Wall -Wextra)
if(QUILLON_WERROR)
    add_compile_options(-Werror)
endif()

if(QUILLON_SANITIZE)
    add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=undefined
        -fno-omit-frame-pointer)
    add_link_options(-fsanitize=address,undefined)
endif()

# A broken invariant should stop a sanitizer or fuzz run where it breaks, in
# any build type: Qt compiles Q_ASSERT out wherever QT_NO_DEBUG is defined,
# as it is for every configuration but Debug, unless QT_FORCE_ASSERTS is.
if(QUILLON_SANITIZE OR QUILLON_FUZZ)
    add_compile_definitions(QT_FORCE_ASSERTS)
    add_compile_options(-UNDEBUG)
endif()
