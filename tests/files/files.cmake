# Test parts of the __Files module, included from tests/CMakeLists.txt.

# Platform cases beside the shared ones.
target_sources(files_test PRIVATE files/files_test-${VL_PLATFORM}.cpp)

if(WIN32)
  # The drive probe tests need a drive letter of their own: the fixture maps
  # it in the Wine prefix to an empty folder of the build tree.
  set(VL_FILES_DRIVE R)
  set(vl_files_drive_dir ${CMAKE_CURRENT_BINARY_DIR}/files_drive)
  target_compile_definitions(files_test PRIVATE VL_FILES_DRIVE="${VL_FILES_DRIVE}"
                                                VL_FILES_DRIVE_DIR="${vl_files_drive_dir}")
  add_test(NAME files_drive_map
           COMMAND sh ${CMAKE_CURRENT_SOURCE_DIR}/files/map_drive.sh map ${VL_FILES_DRIVE}
                   ${vl_files_drive_dir} ${CMAKE_CROSSCOMPILING_EMULATOR})
  add_test(NAME files_drive_unmap
           COMMAND sh ${CMAKE_CURRENT_SOURCE_DIR}/files/map_drive.sh unmap ${VL_FILES_DRIVE}
                   ${vl_files_drive_dir})
  set_tests_properties(files_drive_map PROPERTIES FIXTURES_SETUP files_drive)
  set_tests_properties(files_drive_unmap PROPERTIES FIXTURES_CLEANUP files_drive)
  set_tests_properties(files_test PROPERTIES FIXTURES_REQUIRED files_drive)
  # Probes a drive in a loop, so that several processes probe it at once.
  add_executable(files_prober files/files_prober.cpp)
  target_link_libraries(files_prober PRIVATE vl_files)
  add_dependencies(files_test files_prober)
  target_compile_definitions(files_test PRIVATE VL_FILES_PROBER="$<TARGET_FILE:files_prober>")
  # The program in a folder whose settings path is longer than MAX_PATH.
  add_test(NAME files_long_settings_path
           COMMAND sh ${CMAKE_CURRENT_SOURCE_DIR}/files/long_settings_path.sh
                   $<TARGET_FILE:vorta_lemsk> ${CMAKE_CURRENT_BINARY_DIR}/long_settings_path
                   ${CMAKE_CROSSCOMPILING_EMULATOR})
  # It looks for new files anywhere in the prefix: nothing else may run.
  set_tests_properties(files_long_settings_path PROPERTIES RUN_SERIAL TRUE)
endif()
# Writes settings in a process of its own: as another user (POSIX, started
# through setpriv), or to be killed in the middle of a write.
add_executable(files_writer files/files_writer.cpp)
target_link_libraries(files_writer PRIVATE vl_files)
add_dependencies(files_test files_writer)
target_compile_definitions(files_test PRIVATE VL_FILES_WRITER="$<TARGET_FILE:files_writer>")

# The settings tests start writers and kill them; a fault must end the test
# program rather than hang the run.
set_tests_properties(files_test PROPERTIES TIMEOUT 600)
