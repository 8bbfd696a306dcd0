# Shared part of the two mingw-w64 toolchain files; MMSZOLT_MINGW_TRIPLE names
# the target (x86_64-w64-mingw32 or i686-w64-mingw32).
set(CMAKE_C_COMPILER ${MMSZOLT_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${MMSZOLT_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${MMSZOLT_MINGW_TRIPLE}-windres)
set(CMAKE_AR ${MMSZOLT_MINGW_TRIPLE}-ar CACHE FILEPATH "")
set(CMAKE_RANLIB ${MMSZOLT_MINGW_TRIPLE}-ranlib CACHE FILEPATH "")
set(CMAKE_OBJDUMP ${MMSZOLT_MINGW_TRIPLE}-objdump CACHE FILEPATH "")

# Headers and libraries come from the target's own tree only; programs
# (tclsh, the code generators) from the build machine.
set(CMAKE_FIND_ROOT_PATH /usr/${MMSZOLT_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The GCC runtime (libgcc, libstdc++) and winpthread are linked in statically,
# so the DLL needs nothing beyond the system DLLs of Windows. -static makes the
# linker take libwinpthread.a instead of its import library.
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
