# The database client libraries of the Windows build, under the target names
# that pkg-config gives them in the Linux build, so every folder links the same
# names on both systems.
#
# MMSZOLT_SQLITE_DIR: a folder with SQLite's single-file source (sqlite3.c,
# sqlite3.h), made by scripts/setup from Debian's source package.
# MMSZOLT_LIBPQ_DIR: a folder with libpq cross-built for this target (include/,
# lib/libpq.a and the libpgcommon/libpgport it needs, with OpenSSL's libssl.a
# and libcrypto.a when it speaks SSL), also from scripts/setup.
# Without it the DLL is built without its PostgreSQL backend.
# C99 formats (%zu, %lld) in the printf family: mingw-w64's implementation
# instead of the C runtime's.
add_compile_definitions(__USE_MINGW_ANSI_STDIO=1)

set(MMSZOLT_SQLITE_DIR "" CACHE PATH "SQLite amalgamation (sqlite3.c, sqlite3.h)")
set(MMSZOLT_LIBPQ_DIR "" CACHE PATH "libpq cross-built for this target (include/, lib/)")

if(NOT EXISTS "${MMSZOLT_SQLITE_DIR}/sqlite3.c" OR NOT EXISTS "${MMSZOLT_SQLITE_DIR}/sqlite3.h")
  message(FATAL_ERROR "MMSZOLT_SQLITE_DIR must name a folder with sqlite3.c and sqlite3.h (scripts/windows build makes one)")
endif()
# SQLite's own source: none of the project's warning or charset flags.
add_library(mmszolt_sqlite3 STATIC ${MMSZOLT_SQLITE_DIR}/sqlite3.c)
set_target_properties(mmszolt_sqlite3 PROPERTIES COMPILE_OPTIONS "-w" POSITION_INDEPENDENT_CODE OFF)
# Serialized threading as in Debian's library; no extension loading.
target_compile_definitions(mmszolt_sqlite3 PRIVATE SQLITE_THREADSAFE=1 SQLITE_OMIT_LOAD_EXTENSION)
target_include_directories(mmszolt_sqlite3 SYSTEM INTERFACE ${MMSZOLT_SQLITE_DIR})
add_library(PkgConfig::SQLITE3 INTERFACE IMPORTED)
target_link_libraries(PkgConfig::SQLITE3 INTERFACE mmszolt_sqlite3)

# ODBC is part of Windows: the driver manager odbc32.dll.
add_library(PkgConfig::ODBC INTERFACE IMPORTED)
target_link_libraries(PkgConfig::ODBC INTERFACE odbc32)

add_library(PkgConfig::LIBPQ INTERFACE IMPORTED)
if(MMSZOLT_LIBPQ_DIR AND EXISTS "${MMSZOLT_LIBPQ_DIR}/lib/libpq.a")
  set(MMSZOLT_WITH_POSTGRES ON)
  target_include_directories(PkgConfig::LIBPQ SYSTEM INTERFACE ${MMSZOLT_LIBPQ_DIR}/include)
  # libpq's helpers, OpenSSL when libpq was built with it, then the system
  # libraries they call (sockets, SSPI login, the user's folders, the
  # certificate store).
  set(mmszolt_libpq_ssl)
  if(EXISTS "${MMSZOLT_LIBPQ_DIR}/lib/libssl.a")
    set(mmszolt_libpq_ssl ${MMSZOLT_LIBPQ_DIR}/lib/libssl.a ${MMSZOLT_LIBPQ_DIR}/lib/libcrypto.a crypt32 user32)
    # The PostgreSQL backend starts this OpenSSL itself, before libpq, so that
    # it registers no exit handler with the C runtime: the handler would run at
    # the process's end, after the host has unloaded the DLL that holds it.
    if(NOT EXISTS "${MMSZOLT_LIBPQ_DIR}/include/openssl/crypto.h")
      message(FATAL_ERROR "${MMSZOLT_LIBPQ_DIR} has libssl.a but not OpenSSL's headers: run scripts/setup windows")
    endif()
    target_compile_definitions(PkgConfig::LIBPQ INTERFACE MMSZOLT_LIBPQ_OPENSSL)
  endif()
  target_link_libraries(PkgConfig::LIBPQ INTERFACE ${MMSZOLT_LIBPQ_DIR}/lib/libpq.a
    ${MMSZOLT_LIBPQ_DIR}/lib/libpgcommon_shlib.a ${MMSZOLT_LIBPQ_DIR}/lib/libpgport_shlib.a ${mmszolt_libpq_ssl}
    ws2_32 secur32 shell32 advapi32)
else()
  set(MMSZOLT_WITH_POSTGRES OFF)
  message(STATUS "libpq for this target not found (MMSZOLT_LIBPQ_DIR): the DLL has no PostgreSQL backend")
endif()
