# What Kestavel.exe is built against on Windows: Qt, libsodium and SQLite
# from scripts/windows-deps (KESTAVEL_WINDOWS_DEPS names its folder for this
# architecture), Asio from the build machine's headers (it is header-only).
# Without KESTAVEL_WINDOWS_DEPS only Wardlen.dll and its companions are built.
set(KESTAVEL_WINDOWS_DEPS "" CACHE PATH "scripts/windows-deps' folder for this architecture")
if(NOT KESTAVEL_WINDOWS_DEPS)
  return()
endif()

file(GLOB sodium_dir LIST_DIRECTORIES true "${KESTAVEL_WINDOWS_DEPS}/libsodium-*")
file(GLOB sqlite_dir LIST_DIRECTORIES true "${KESTAVEL_WINDOWS_DEPS}/sqlite-*")
set(qt_dir "${KESTAVEL_WINDOWS_DEPS}/qt-6.4.2")
set(needed "${sodium_dir}" "${sqlite_dir}")
if(KESTAVEL_GUI)
  list(APPEND needed "${qt_dir}")
endif()
foreach(dir IN LISTS needed)
  if(NOT EXISTS "${dir}/.done")
    message(FATAL_ERROR "${dir} is not built: run scripts/windows-deps")
  endif()
endforeach()

add_library(sodium INTERFACE)
target_include_directories(sodium SYSTEM INTERFACE "${sodium_dir}/include")
target_link_libraries(sodium INTERFACE "${sodium_dir}/lib/libsodium.a")
target_compile_definitions(sodium INTERFACE SODIUM_STATIC)

add_library(SQLite::SQLite3 INTERFACE IMPORTED)
target_include_directories(SQLite::SQLite3 SYSTEM INTERFACE "${sqlite_dir}/include")
target_link_libraries(SQLite::SQLite3 INTERFACE "${sqlite_dir}/lib/libsqlite3.a")

# Only asio's own headers, not the rest of the build machine's /usr/include.
set(asio_headers "${CMAKE_BINARY_DIR}/asio-include")
file(MAKE_DIRECTORY "${asio_headers}")
file(CREATE_LINK /usr/include/asio "${asio_headers}/asio" SYMBOLIC)
file(CREATE_LINK /usr/include/asio.hpp "${asio_headers}/asio.hpp" SYMBOLIC)
add_library(asio INTERFACE)
target_include_directories(asio SYSTEM INTERFACE "${asio_headers}")
target_compile_definitions(asio INTERFACE ASIO_STANDALONE ASIO_NO_DEPRECATED _WIN32_WINNT=0x0601)
target_link_libraries(asio INTERFACE ws2_32 mswsock)

find_package(Threads REQUIRED)
if(NOT KESTAVEL_GUI)
  return()
endif()
set(QT_HOST_PATH /usr)
set(QT_HOST_PATH_CMAKE_DIR /usr/lib/x86_64-linux-gnu/cmake)
list(APPEND CMAKE_FIND_ROOT_PATH "${qt_dir}")
find_package(Qt6 REQUIRED COMPONENTS Widgets PATHS "${qt_dir}" NO_DEFAULT_PATH)
