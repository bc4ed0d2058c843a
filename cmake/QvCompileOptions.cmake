# Warnings and sanitizers shared by every target of the project.
add_library(qv_compile_options INTERFACE)
target_compile_options(qv_compile_options INTERFACE -Wall -Wextra -Wshadow)

if(QV_SANITIZE)
  target_compile_options(qv_compile_options INTERFACE
    -fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  target_link_options(qv_compile_options INTERFACE -fsanitize=address,undefined)
endif()

# qv_add_test(<name> SOURCES <files...> LIBS <targets...>)
# One GoogleTest executable, its cases registered with CTest one by one.
function(qv_add_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gtest_main qv_compile_options)
  gtest_discover_tests(${name}
    PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen;LC_ALL=C.UTF-8"
    DISCOVERY_TIMEOUT 60)
endfunction()

# qv_add_pg_tests(<name>)
# The cases of a server test executable once more, on PostgreSQL (prefix "pg."): the
# fixtures open a database of the shared test cluster instead of a SQLite file.
function(qv_add_pg_tests name)
  gtest_discover_tests(${name}
    TEST_PREFIX "pg."
    PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen;LC_ALL=C.UTF-8;QV_TEST_DATABASE=postgresql"
      FIXTURES_REQUIRED qv_pg
    DISCOVERY_TIMEOUT 60)
endfunction()
