# Kestavel.exe as shipped: a windowed program named Kestavel.exe, and beside
# it what it needs to start on a Windows machine that has nothing else: Qt's
# DLLs, the Windows platform plugin and the native style, the C++ runtime
# DLLs that Qt's DLLs share with it, and the shipped Option.ini.
function(kestavel_windows_program target)
  set_target_properties(${target} PROPERTIES OUTPUT_NAME Kestavel WIN32_EXECUTABLE ON)
  set(bin $<TARGET_FILE_DIR:${target}>)
  set(qt_bin "${KESTAVEL_WINDOWS_DEPS}/qt-6.4.2/bin")
  set(qt_plugins "${KESTAVEL_WINDOWS_DEPS}/qt-6.4.2/plugins")
  if(CMAKE_SIZEOF_VOID_P EQUAL 4)
    set(libgcc libgcc_s_dw2-1.dll)
  else()
    set(libgcc libgcc_s_seh-1.dll)
  endif()
  set(runtime)
  foreach(dll IN ITEMS libstdc++-6.dll ${libgcc} libwinpthread-1.dll)
    execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${dll} OUTPUT_VARIABLE path
                    OUTPUT_STRIP_TRAILING_WHITESPACE)
    if(NOT EXISTS "${path}")
      message(FATAL_ERROR "The mingw-w64 runtime ${dll} was not found")
    endif()
    list(APPEND runtime "${path}")
  endforeach()
  add_custom_command(TARGET ${target} POST_BUILD
      COMMAND ${CMAKE_COMMAND} -E copy_if_different ${runtime}
          "${qt_bin}/Qt6Core.dll" "${qt_bin}/Qt6Gui.dll" "${qt_bin}/Qt6Widgets.dll" ${bin}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${bin}/platforms ${bin}/styles
      COMMAND ${CMAKE_COMMAND} -E copy_if_different "${qt_plugins}/platforms/qwindows.dll" ${bin}/platforms
      # Headless, as a Windows service runs it.
      COMMAND ${CMAKE_COMMAND} -E copy_if_different "${qt_plugins}/platforms/qoffscreen.dll" ${bin}/platforms
      COMMAND ${CMAKE_COMMAND} -E copy_if_different "${qt_plugins}/styles/qwindowsvistastyle.dll" ${bin}/styles
      COMMAND ${CMAKE_COMMAND} -E copy_if_different "${PROJECT_SOURCE_DIR}/packaging/windows/Option.ini" ${bin}/Option.ini
      VERBATIM)
endfunction()
