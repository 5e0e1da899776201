# Copies the QML view and the demo songs into the build's resource folder on
# every build, and the shipped rule store only when the resource folder has none.
file(MAKE_DIRECTORY ${TARGET_DIR})
file(GLOB_RECURSE qml_files RELATIVE ${SOURCE_DIR} ${SOURCE_DIR}/*.qml ${SOURCE_DIR}/qmldir ${SOURCE_DIR}/demo/*.mid)
foreach(f IN LISTS qml_files)
  configure_file(${SOURCE_DIR}/${f} ${TARGET_DIR}/${f} COPYONLY)
endforeach()
if(NOT EXISTS ${TARGET_DIR}/custom_rules.txt)
  configure_file(${SOURCE_DIR}/custom_rules.txt ${TARGET_DIR}/custom_rules.txt COPYONLY)
endif()
