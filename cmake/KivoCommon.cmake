# Settings every target of the project links through kivo_common.
add_library(kivo_common INTERFACE)
target_compile_features(kivo_common INTERFACE cxx_std_20)
target_compile_definitions(kivo_common INTERFACE
    QT_NO_KEYWORDS
    QT_NO_CONTEXTLESS_CONNECT
    QT_NO_CAST_FROM_BYTEARRAY
    QT_NO_URL_CAST_FROM_STRING)
target_compile_options(kivo_common INTERFACE
    -Wall -Wextra -Werror -Wno-missing-field-initializers)
# g++ 12 reports std::optional<QString> members as maybe-uninitialized at -O2 (false
# positives inside Qt's headers); the warning stays on in unoptimised builds.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    target_compile_options(kivo_common INTERFACE
        $<$<NOT:$<CONFIG:Debug>>:-Wno-maybe-uninitialized>)
endif()
if(KIVO_SANITIZE)
    target_compile_options(kivo_common INTERFACE -fsanitize=address,undefined -fno-omit-frame-pointer
                           -fno-sanitize-recover=undefined)
    target_link_options(kivo_common INTERFACE -fsanitize=address,undefined)
endif()
# Coverage feedback for libFuzzer in every library a fuzz target links; the targets
# themselves link the fuzzer's main (fuzz/CMakeLists.txt).
if(KIVO_FUZZ)
    if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
        message(FATAL_ERROR "KIVO_FUZZ needs clang (-DCMAKE_CXX_COMPILER=clang++)")
    endif()
    # clang 14 cannot emit the function-type check of coroutine frames together with the
    # coverage feedback ("cannot represent a difference across sections").
    target_compile_options(kivo_common INTERFACE -fsanitize=fuzzer-no-link -fno-sanitize=function)
endif()

# Static, every test executable carried its own copy of every folder library it reached
# (tens of MB each, gigabytes per build tree). Shared on ELF platforms; Windows keeps static
# libraries, which need no export annotations.
if(WIN32)
    set(KIVO_LIBRARY_TYPE STATIC)
else()
    set(KIVO_LIBRARY_TYPE SHARED)
endif()

# kivo_add_library(<name> SOURCES ... LIBS ...): one library per source folder.
function(kivo_add_library name)
    cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
    add_library(${name} ${KIVO_LIBRARY_TYPE} ${ARG_SOURCES})
    target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(${name} PUBLIC kivo_common ${ARG_LIBS})
endfunction()

# Set for every test process. Qt's crash handler forks a debugger to print the stack: a
# process that aborts inside the allocator (glibc finding a corrupted heap) still holds the
# allocator's lock, the fork waits for it for good, and ctest reports a time-out minutes later
# in place of the crash. Without the stack the handler still names the signal.
set(KIVO_TEST_ENVIRONMENT "QTEST_DISABLE_STACK_DUMP=1")

# kivo_add_test(<name> SOURCES ... LIBS ... [DISPLAY offscreen|xvfb|none] [WRAPPER cmd...]
#               [LABELS ...] [TIMEOUT s])
# DISPLAY xvfb runs the test under a private Xvfb of its own (tests run in parallel and must
# not share a pointer or windows); offscreen is the default for widget-free and widget tests.
function(kivo_add_test name)
    cmake_parse_arguments(ARG "" "DISPLAY;TIMEOUT" "SOURCES;LIBS;WRAPPER;LABELS" ${ARGN})
    if(NOT ARG_DISPLAY)
        set(ARG_DISPLAY offscreen)
    endif()
    if(NOT ARG_TIMEOUT)
        set(ARG_TIMEOUT 120)
    endif()
    # A registration can be committed before its source by another engineer's commit of
    # the shared list; skip it loudly rather than break everyone's configure.
    foreach(src IN LISTS ARG_SOURCES)
        if(NOT IS_ABSOLUTE ${src})
            set(src ${CMAKE_CURRENT_SOURCE_DIR}/${src})
        endif()
        if(NOT EXISTS ${src})
            message(WARNING "kivo_add_test: ${name} skipped, ${src} is missing")
            return()
        endif()
    endforeach()
    add_executable(${name} ${ARG_SOURCES})
    target_link_libraries(${name} PRIVATE kivo_common kivo_testsupport Qt6::Test ${ARG_LIBS})
    set(cmd ${ARG_WRAPPER})
    if(ARG_DISPLAY STREQUAL "xvfb")
        list(PREPEND cmd ${PROJECT_SOURCE_DIR}/tests/with-xvfb)
    endif()
    add_test(NAME ${name} COMMAND ${cmd} $<TARGET_FILE:${name}>)
    set(env "KIVO_TEST_SOURCE_DIR=${PROJECT_SOURCE_DIR}" "QT_LOGGING_RULES=kivo.*.debug=true"
        ${KIVO_TEST_ENVIRONMENT})
    if(ARG_DISPLAY STREQUAL "offscreen")
        list(APPEND env "QT_QPA_PLATFORM=offscreen")
    elseif(ARG_DISPLAY STREQUAL "xvfb")
        list(APPEND env "QT_QPA_PLATFORM=xcb")
    endif()
    set(labels ${ARG_LABELS})
    if(ARG_DISPLAY STREQUAL "xvfb")
        list(APPEND labels display)
    endif()
    set_tests_properties(${name} PROPERTIES ENVIRONMENT "${env}" TIMEOUT ${ARG_TIMEOUT}
                         LABELS "${labels}")
endfunction()

# kivo_add_folder_library(<name> LIBS ...): a library of every .cpp/.h directly in the
# calling folder. Several engineers add files to one folder at a time; globbing keeps a
# commit of one of them from naming another's file that is not committed yet.
function(kivo_add_folder_library name)
    cmake_parse_arguments(ARG "" "" "LIBS;EXTRA_SOURCES" ${ARGN})
    file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp
         ${CMAKE_CURRENT_SOURCE_DIR}/*.h)
    # A folder may hold no committed source yet; the stub keeps the target valid.
    set(stub ${CMAKE_CURRENT_BINARY_DIR}/${name}_folder.cpp)
    if(NOT EXISTS ${stub})
        file(WRITE ${stub} "// Every library of a folder has at least this translation unit.\n")
    endif()
    kivo_add_library(${name} SOURCES ${stub} ${sources} ${ARG_EXTRA_SOURCES} LIBS ${ARG_LIBS})
endfunction()
