# The flags a distribution builds its packages with, for the builds that make ours (the release
# and windows presets turn both options on). Every target of the tree gets them, so the suite and
# the benchmark run the tool as it is shipped.
option(CASLEADER_HARDENING
       "Harden the executables as distributions do: stack protector, fortified calls, full RELRO"
       OFF)
option(CASLEADER_REPRODUCIBLE
       "Map the source and build folders out of the objects, so that no build path is kept" OFF)

if(NOT CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
  if(CASLEADER_HARDENING OR CASLEADER_REPRODUCIBLE)
    message(FATAL_ERROR "CASLEADER_HARDENING and CASLEADER_REPRODUCIBLE know the flags of g++, "
                        "MinGW-w64 g++ and clang++ only, not ${CMAKE_CXX_COMPILER_ID}")
  endif()
  return()
endif()

if(CASLEADER_HARDENING)
  # The canary on every function with an array or an address taken.
  add_compile_options(-fstack-protector-strong)
  # The checked variants of memcpy, memset and the like, where the compiler knows a buffer's
  # size (level 3: sizes known only at run time too). The headers act on it only when optimising,
  # and warn without optimisation, so a Debug build goes without. Undefined first: a compiler or a
  # CXXFLAGS that defines another level would otherwise warn of a redefinition.
  add_compile_options(
    "$<$<CONFIG:Release,RelWithDebInfo,MinSizeRel>:-U_FORTIFY_SOURCE;-D_FORTIFY_SOURCE=3>")
  if(WIN32)
    # The PE flags for address space layout randomisation over the whole 64-bit space, and for
    # data that cannot be run. The canary's check and guard come from libssp, which the driver
    # links for -fstack-protector-strong; the toolchain's -static makes it the archive, so the
    # .exe still needs no DLL of the compiler's. Windows probes every stack page already (its
    # ABI's ___chkstk_ms), and its control-flow protection is not the ELF one of -fcf-protection,
    # so those two flags stay off here.
    add_link_options(-fstack-protector-strong LINKER:--dynamicbase LINKER:--high-entropy-va
                     LINKER:--nxcompat)
  else()
    # A stack that grows past its guard page in one step is probed page by page on the way.
    add_compile_options(-fstack-clash-protection)
    # Indirect branch targets marked for the processor's control-flow enforcement.
    if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|amd64|i[3-6]86)$")
      add_compile_options(-fcf-protection)
    endif()
    # A position-independent executable, whatever the compiler's default, and every relocation
    # resolved at start-up and then made read-only (full RELRO with immediate binding). The
    # libraries are compiled as parts of an executable too (-fPIE, not CMake's -fPIC for a
    # library), so their calls to their own functions can still be inlined.
    add_compile_options(-fPIE)
    add_link_options(-pie LINKER:-z,relro LINKER:-z,now)
  endif()
endif()

if(CASLEADER_REPRODUCIBLE)
  # __FILE__ and the debug information name files from the source folder "." and the build folder
  # "build", wherever the tree was checked out.
  # The build folder is given last: it is inside the source folder, and the last match wins.
  add_compile_options(-ffile-prefix-map=${PROJECT_SOURCE_DIR}=.
                      -ffile-prefix-map=${PROJECT_BINARY_DIR}=build)
endif()
