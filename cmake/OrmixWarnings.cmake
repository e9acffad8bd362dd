# Flags shared by every target of the project.
add_compile_options(-Wall -Wextra -Werror)

# The library itself is built without exceptions and RTTI: every failure is
# a return code.
function(ormix_library_flags target)
  target_compile_options(${target} PRIVATE $<$<COMPILE_LANGUAGE:CXX>:-fno-exceptions -fno-rtti>)
endfunction()
