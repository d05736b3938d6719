# Writes the migrations of src/server/migrations/ into a header as raw
# string literals, in the order of their numbers (the file names'
# "NNNN_" prefixes, rising; a number may be left out, so work on separate
# branches takes separate ranges). Run at configure time (see CMakeLists.txt).
file(GLOB files CONFIGURE_DEPENDS "${CMAKE_CURRENT_LIST_DIR}/migrations/*.sql")
list(SORT files)
set(body "// Generated from src/server/migrations/*.sql; do not edit.\n#pragma once\n\n")
string(APPEND body "#include \"server/migrations.h\"\n\nnamespace vokar::server {\n\n")
string(APPEND body "inline constexpr Migration kEmbeddedMigrations[] = {\n")
set(previous 0)
foreach(file IN LISTS files)
  get_filename_component(name ${file} NAME_WE)
  if(NOT name MATCHES "^([0-9][0-9][0-9][0-9])_[a-z0-9_]+$")
    message(FATAL_ERROR "migration ${file}: the name must be NNNN_words.sql")
  endif()
  math(EXPR version "${CMAKE_MATCH_1}")
  if(NOT version GREATER previous)
    message(FATAL_ERROR "migration ${file}: its number must be above ${previous}")
  endif()
  set(previous ${version})
  # An edited migration configures again (and so is embedded anew).
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${file})
  file(READ ${file} sql)
  string(APPEND body "    {${version}, \"${name}\", R\"vokarsql(${sql})vokarsql\"},\n")
endforeach()
string(APPEND body "};\n\n}  // namespace vokar::server\n")
file(WRITE ${VOKAR_MIGRATIONS_HEADER}.new "${body}")
file(COPY_FILE ${VOKAR_MIGRATIONS_HEADER}.new ${VOKAR_MIGRATIONS_HEADER} ONLY_IF_DIFFERENT)
