# Fails when a source under ROOT/src or ROOT/engine reaches a file or folder of the data folder by
# its path instead of through the data folder's one rule (src/platform/own_folder.h, which opens
# each entry from the judged data folder and sets aside what is not the player's own): a name
# joined onto the data root, or the data root handed to a call that opens, writes, locks, lists
# or removes by path. The rule's own module is where those paths are made.
#   cmake -DROOT=<checkout> -P cmake/check_data_folder.cmake
cmake_minimum_required(VERSION 3.25)
if(NOT ROOT)
  message(FATAL_ERROR "ROOT is not set")
endif()

# The data root, as the sources name it.
set(root_name "(dataRoot|data_root_?)")
# Calls that take a path and open, write, lock, list or remove what it names.
set(by_path "(read_file_limited|read_whole_file|write_file_durably|replace_file_whole|write_private_file_durably|put_file_in_place|write_file_replacing|write_whole_file|create_file_replacing|stream_regular_file|FolderLock|try_lock_file|open_private_folder|open_judged_data_folder|directory_iterator|::open|::unlink|::rename|std::rename|::stat|::lstat|fs::exists|fs::remove)")
set(module_files src/platform/own_folder.cpp src/platform/own_folder.h src/platform/private_folders.cpp
    src/platform/private_folders.h src/platform/data_folder.cpp src/platform/data_folder.h)

file(GLOB_RECURSE sources ${ROOT}/src/*.h ${ROOT}/src/*.cpp ${ROOT}/engine/*.h ${ROOT}/engine/*.cpp)
set(reaches 0)
foreach(source IN LISTS sources)
  file(RELATIVE_PATH shown ${ROOT} ${source})
  if(shown IN_LIST module_files)
    continue()
  endif()
  file(STRINGS ${source} lines)
  set(number 0)
  foreach(line IN LISTS lines)
    math(EXPR number "${number} + 1")
    # Comments say what they like.
    string(REGEX REPLACE "//.*$" "" code "${line}")
    if(code MATCHES "${root_name}[ \t]*/[^/*]" OR code MATCHES "${by_path}[^;]*${root_name}")
      message(NOTICE "${shown}:${number}: ${line}")
      math(EXPR reaches "${reaches} + 1")
    endif()
  endforeach()
endforeach()

if(reaches GREATER 0)
  message(FATAL_ERROR "${reaches} lines reach the data folder by path")
endif()
message(NOTICE "the data folder is reached through its rule alone")
