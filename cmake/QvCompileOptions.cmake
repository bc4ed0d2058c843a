# Warnings and sanitizers shared by every target of the project.
add_library(qv_compile_options INTERFACE)
# GCC 12 counts the members a designated initializer leaves at their defaults as missing; the
# option structs are written that way on purpose.
target_compile_options(qv_compile_options INTERFACE -Wall -Wextra -Wshadow
  -Wno-missing-field-initializers)
if(QV_WERROR)
  target_compile_options(qv_compile_options INTERFACE -Werror)
endif()

if(QV_SANITIZE)
  target_compile_options(qv_compile_options INTERFACE
    -fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  target_link_options(qv_compile_options INTERFACE -fsanitize=address,undefined)
endif()

# qv_set_case_environment(<list variable> <environment>)
# The environment (a list of NAME=VALUE) of the cases that gtest_discover_tests lists in the
# variable at test time. Its own PROPERTIES would keep only the first entry of such a list.
function(qv_set_case_environment list environment)
  set(script "${CMAKE_CURRENT_BINARY_DIR}/${list}_environment.cmake")
  file(WRITE "${script}"
    "if(${list})\n  set_tests_properties(\${${list}} PROPERTIES ENVIRONMENT \"${environment}\")\nendif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${script}")
endfunction()

# qv_add_test(<name> [POSTGRES] SOURCES <files...> LIBS <targets...>)
# One GoogleTest executable, its cases registered with CTest one by one; POSTGRES: they use
# the shared PostgreSQL test cluster (CTest's fixture qv_pg starts and stops it).
function(qv_add_test name)
  cmake_parse_arguments(ARG "POSTGRES" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gtest_main qv_compile_options)
  set(properties)
  if(ARG_POSTGRES)
    set(properties PROPERTIES FIXTURES_REQUIRED qv_pg)
  endif()
  gtest_discover_tests(${name} TEST_LIST ${name}_cases DISCOVERY_TIMEOUT 60 ${properties})
  qv_set_case_environment(${name}_cases "QT_QPA_PLATFORM=offscreen;LC_ALL=C.UTF-8")
endfunction()

# qv_add_pg_tests(<name>)
# The cases of a server test executable once more, on PostgreSQL (prefix "pg."): the
# fixtures open a database of the shared test cluster instead of a SQLite file.
function(qv_add_pg_tests name)
  gtest_discover_tests(${name}
    TEST_PREFIX "pg."
    TEST_LIST ${name}_pg_cases
    PROPERTIES FIXTURES_REQUIRED qv_pg
    DISCOVERY_TIMEOUT 60)
  qv_set_case_environment(${name}_pg_cases
    "QT_QPA_PLATFORM=offscreen;LC_ALL=C.UTF-8;QV_TEST_DATABASE=postgresql")
endfunction()
