# Warnings for every target of the project; -Werror only when asked, so a
# newer compiler on the line never stops a build.
option(TAVRIX_WERROR "Treat warnings as errors" OFF)

function(tavrix_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra)
  if(TAVRIX_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()
