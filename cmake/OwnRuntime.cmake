# cns_own_runtime(TARGET [CARD_LIBRARIES]): TARGET, a program or module that starts often,
# carries the C++ runtime itself, hidden; with CARD_LIBRARIES, KESTRO's and CNS's objects
# too, and --as-needed drops the shared libraries that then give it nothing. Each process
# pays for every shared library it loads: relocating libstdc++ alone takes 1.6 million
# instructions (0.7 ms), more than a PIN check on the card. Linux only (Windows keeps one
# runtime for every module, cmake/MingwRuntime.cmake), and not under the sanitizers, which
# want the shared runtime.
function(cns_own_runtime target)
  if(WIN32 OR CNS_SANITIZE OR CNS_FUZZ)
    return()
  endif()
  if(ARGN STREQUAL "CARD_LIBRARIES")
    target_sources(${target} PRIVATE $<TARGET_OBJECTS:KESTRO> $<TARGET_OBJECTS:CNS>)
    target_link_libraries(${target} PRIVATE PkgConfig::PCSC)  # KESTRO's own
    target_link_options(${target} PRIVATE LINKER:--as-needed)
  endif()
  # What the runtime holds and nothing uses (most of the iostreams and locales that
  # std::filesystem pulls in) left out, and the relative relocations packed (DT_RELR): each
  # start then reads and touches less of the file.
  target_link_options(${target} PRIVATE -static-libstdc++ -static-libgcc
                      LINKER:--exclude-libs,ALL LINKER:--gc-sections
                      LINKER:-z,pack-relative-relocs)
endfunction()
