# Run as a build step (cmake -P): turns the dashboard page's files into a C++ source of constant byte arrays, so
# that the program serves them from memory. -DOUTPUT=<.cpp> -DBASE=<folder> -DFILES=<names, ;-separated>.
set(arrays "")
set(entries "")
set(index 0)
foreach(name IN LISTS FILES)
  file(READ "${BASE}/${name}" hex HEX)
  string(REGEX REPLACE "(..)" "'\\\\x\\1'," bytes "${hex}")
  string(REGEX REPLACE "(('[^']*',){16})" "\\1\n    " bytes "${bytes}")
  string(APPEND arrays "constexpr char kFile${index}[] = {\n    ${bytes}};\n")
  string(APPEND entries "      {\"/${name}\", {kFile${index}, sizeof kFile${index}}},\n")
  math(EXPR index "${index} + 1")
endforeach()
file(WRITE "${OUTPUT}.new" "// Made from dashboard/page/ by cmake/EmbedFiles.cmake; not to be edited.
#include \"dashboard/page_files.h\"

namespace fwu::dashboard {

namespace {

${arrays}
}  // namespace

const std::vector<PageFile>& PageFiles() {
  static const std::vector<PageFile> files{
${entries}  };
  return files;
}

}  // namespace fwu::dashboard
")
file(COPY_FILE "${OUTPUT}.new" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.new")
