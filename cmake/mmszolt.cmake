# Shared build settings and the two helpers every folder uses.

# Every text literal becomes GBK bytes (GB18030 is GBK for every GBK character;
# the GBK flag itself breaks <chrono> under C++20).
# -Wformat=2: every printf-style format is a literal the compiler checks against
# its arguments (Format and the log helpers carry the format attribute).
add_compile_options(-Wall -Wextra -Werror -Wformat=2)
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  add_compile_options(-fexec-charset=GB18030)
elseif(MMSZOLT_FUZZ)
  # clang knows no other execution charset: the fuzz build keeps UTF-8 literals,
  # which only changes the bytes of log messages, not what is parsed or built.
else()
  message(FATAL_ERROR "Build with g++ (GBK literals need -fexec-charset); clang only for MMSZOLT_FUZZ")
endif()

if(MMSZOLT_SANITIZE STREQUAL "address")
  # GCC's flow analysis gives false maybe-uninitialized warnings on sanitizer
  # instrumentation (std::optional<std::string> members, notably).
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined
    -Wno-maybe-uninitialized)
  add_link_options(-fsanitize=address,undefined)
elseif(MMSZOLT_SANITIZE STREQUAL "thread")
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
elseif(NOT MMSZOLT_SANITIZE STREQUAL "")
  message(FATAL_ERROR "MMSZOLT_SANITIZE must be address, thread or empty")
endif()

# mmszolt_module(<target> DIRS <dir>... [EXCLUDE <file>...] [DEPS <target>...] [PRIVATE_DEPS <target>...])
# A static library made of every .cpp file in the given folders (added files are
# picked up at the next build). A folder without sources yet gives an interface
# library, so the targets that link it keep building.
#
# The include path (include/ and src/) and the links are the module's own
# (PRIVATE): a target that includes a module's headers names include/ and src/
# itself, and links what it calls. DEPS are the modules this one calls,
# PRIVATE_DEPS outside libraries; both only reach the final link.
function(mmszolt_module name)
  cmake_parse_arguments(M "" "" "DIRS;EXCLUDE;DEPS;PRIVATE_DEPS" ${ARGN})
  set(sources)
  foreach(dir IN LISTS M_DIRS)
    file(GLOB found CONFIGURE_DEPENDS ${dir}/*.cpp)
    list(APPEND sources ${found})
  endforeach()
  foreach(ex IN LISTS M_EXCLUDE)
    list(REMOVE_ITEM sources ${ex})
  endforeach()
  if(sources)
    add_library(${name} STATIC ${sources})
    target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/include ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(${name} PRIVATE ${M_DEPS} ${M_PRIVATE_DEPS} Threads::Threads)
    set_target_properties(${name} PROPERTIES CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${PROJECT_SOURCE_DIR}/include ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(${name} INTERFACE ${M_DEPS} Threads::Threads)
  endif()
endfunction()

# mmszolt_test(<name> SOURCES <file>... [DEPS <target>...] [LABELS <label>...] [TIMEOUT <s>])
# A GoogleTest executable registered with CTest. Tests labelled "threads" are
# run again in the sanitizer builds.
function(mmszolt_test name)
  cmake_parse_arguments(T "" "TIMEOUT" "SOURCES;DEPS;LABELS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/include ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}/tests)
  target_link_libraries(${name} PRIVATE ${T_DEPS} GTest::gtest GTest::gtest_main Threads::Threads)
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  add_test(NAME ${name} COMMAND ${name})
  set_tests_properties(${name} PROPERTIES TIMEOUT ${T_TIMEOUT} LABELS "${T_LABELS}"
    ENVIRONMENT "MMSZOLT_SOURCE_DIR=${PROJECT_SOURCE_DIR};MMSZOLT_BUILD_DIR=${PROJECT_BINARY_DIR}")
endfunction()
