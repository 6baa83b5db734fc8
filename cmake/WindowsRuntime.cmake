# Puts the DLLs a Windows program needs beside it, so that the output folder runs as it stands:
# the Qt libraries it links and the compiler's runtime (libstdc++, libgcc, winpthread).

# kestrin_compiler_runtime_dll(<variable> <name>): the path of one DLL of the compiler's runtime.
function(kestrin_compiler_runtime_dll out name)
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${name}
                  OUTPUT_VARIABLE found OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT EXISTS "${found}")
    message(FATAL_ERROR "${name} not found for the Windows build")
  endif()
  set(${out} "${found}" PARENT_SCOPE)
endfunction()

# kestrin_runtime_dlls(<list variable> <Qt imported target>...): the DLLs, as paths (the Qt ones
# as generator expressions).
function(kestrin_runtime_dlls out)
  set(dlls)
  foreach(qt_target IN LISTS ARGN)
    list(APPEND dlls "$<TARGET_FILE:${qt_target}>")
  endforeach()
  foreach(name libstdc++-6.dll libgcc_s_seh-1.dll libwinpthread-1.dll)
    kestrin_compiler_runtime_dll(found ${name})
    list(APPEND dlls "${found}")
  endforeach()
  set(${out} ${dlls} PARENT_SCOPE)
endfunction()

# kestrin_copy_runtime_dlls(<target> <Qt imported target>...): copies them beside <target>.
function(kestrin_copy_runtime_dlls target)
  kestrin_runtime_dlls(dlls ${ARGN})
  add_custom_command(TARGET ${target} POST_BUILD
                     COMMAND ${CMAKE_COMMAND} -E copy_if_different ${dlls} $<TARGET_FILE_DIR:${target}>
                     VERBATIM)
endfunction()
