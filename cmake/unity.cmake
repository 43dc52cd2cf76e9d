# Unity batches for the CI builds (TESSARINDLE_UNITY): each batch of sources compiles as one
# translation unit, so the headers the sources share are parsed and their inline code generated
# once per batch instead of once per source. tools/unity_groups.py picks the batches: sources of
# one folder whose file-local names do not collide, in their sorted order.
set(TESSARINDLE_UNITY_BATCH_SIZE 16 CACHE STRING "Most sources in one unity batch")

function(tessarindle_unity_batches target)
  get_target_property(sources ${target} SOURCES)
  execute_process(
    COMMAND "${Python_EXECUTABLE}" "${CMAKE_SOURCE_DIR}/tools/unity_groups.py"
            ${TESSARINDLE_UNITY_BATCH_SIZE} ${sources}
    OUTPUT_VARIABLE batches OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
  # The batches follow the sources' file-local names: an edit of a source (or of the picker)
  # configures again, so that a batch never holds two sources whose names now collide.
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${sources}
                                                                "${CMAKE_SOURCE_DIR}/tools/unity_groups.py")
  string(REPLACE "\n" ";" batches "${batches}")
  foreach(entry IN LISTS batches)
    string(FIND "${entry}" " " space)
    string(SUBSTRING "${entry}" 0 ${space} group)
    math(EXPR start "${space} + 1")
    string(SUBSTRING "${entry}" ${start} -1 source)
    set_property(SOURCE "${source}" TARGET_DIRECTORY ${target} PROPERTY UNITY_GROUP "${target}_${group}")
  endforeach()
  # Relocatable: the batches include their sources by paths relative to the source tree, so the
  # compiler cache shares them between clones in different folders.
  set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_MODE GROUP
                                             UNITY_BUILD_RELOCATABLE ON)
  # GCC warns when a class of an included file derives from a file-local one (a test fixture in an
  # anonymous namespace); in a batch every source is an included file.
  target_compile_options(${target} PRIVATE -Wno-subobject-linkage)
endfunction()
