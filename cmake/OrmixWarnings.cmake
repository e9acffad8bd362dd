# Flags shared by every target of the project. Warnings are errors when
# ORMIX_WERROR is on (the test command and the presets turn it on); a build
# from source with another compiler's new warnings still succeeds without.
option(ORMIX_WERROR "Treat compiler warnings as errors" OFF)
add_compile_options(-Wall -Wextra)
if(ORMIX_WERROR)
  add_compile_options(-Werror)
endif()

# The library itself is built without exceptions and RTTI: every failure is
# a return code.
function(ormix_library_flags target)
  target_compile_options(${target} PRIVATE $<$<COMPILE_LANGUAGE:CXX>:-fno-exceptions -fno-rtti>)
endfunction()

# A shared object that keeps its C++ statics to itself: GCC would otherwise
# make some of them unique across the process (STB_GNU_UNIQUE), which keeps
# the object loaded after its last dlclose. Other compilers have no such
# binding.
function(ormix_private_statics target)
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    target_compile_options(${target} PRIVATE -fno-gnu-unique)
  endif()
endfunction()
