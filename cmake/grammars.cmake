# The tree-sitter core and the grammars come as C sources from the npm
# packages pinned in package-lock.json (installed by scripts/setup.sh).
set(_ts_core "${LEDGER_NODE_MODULES}/tree-sitter/vendor/tree-sitter/lib")
if(NOT EXISTS "${_ts_core}/src/lib.c")
  message(FATAL_ERROR "tree-sitter sources missing under ${LEDGER_NODE_MODULES}; run scripts/setup.sh")
endif()

# ledger_patched_source(<out var> <pinned file.c> <its SHA-256> <patch>):
# applies one of our patches to a copy of a pinned C source in the build tree
# and names the copy. The original's checksum is checked first, so that a
# package update fails here, loudly, instead of skipping or half applying the
# patch; `patch` runs without fuzz for the same reason.
find_program(LEDGER_PATCH_TOOL patch)
function(ledger_patched_source out_var original sha256 patch_file)
  if(NOT LEDGER_PATCH_TOOL)
    message(FATAL_ERROR "the 'patch' tool is needed to build ${original}; run scripts/setup.sh")
  endif()
  file(SHA256 "${original}" actual)
  if(NOT actual STREQUAL sha256)
    message(FATAL_ERROR "${original} is not the release that ${patch_file} was written for "
                        "(SHA-256 ${actual}, expected ${sha256}): review the patch against the "
                        "new release, then update it and its checksum")
  endif()
  get_filename_component(stem "${patch_file}" NAME_WE)
  set(copy "${CMAKE_BINARY_DIR}/patched/${stem}.c")
  # `patch` refuses to read a symbolic link, which a package manager may have
  # left in place of the file.
  configure_file("${original}" "${copy}.orig" COPYONLY)
  execute_process(
    COMMAND "${LEDGER_PATCH_TOOL}" --batch --silent --fuzz=0 --reject-file=- --output=${copy}.new
            "${copy}.orig" "${patch_file}"
    RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE output)
  if(NOT status EQUAL 0)
    file(REMOVE "${copy}.new")
    message(FATAL_ERROR "${patch_file} does not apply to ${original}:\n${output}")
  endif()
  # An unchanged copy keeps its time stamp, so a reconfigure rebuilds nothing.
  file(COPY_FILE "${copy}.new" "${copy}" ONLY_IF_DIFFERENT)
  file(REMOVE "${copy}.new")
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${original}" "${patch_file}")
  set(${out_var} "${copy}" PARENT_SCOPE)
endfunction()

set(_patches "${CMAKE_CURRENT_LIST_DIR}/patches")

# The core, compiled from the files its lib.c gathers, with our copy of
# parser.c in place of the original: the parse's progress state tells when
# the tree is certain to hold an error, so that a caller who wants only
# error-free trees can stop a long error recovery early.
ledger_patched_source(_ts_parser "${_ts_core}/src/parser.c"
  2323c6ddf34f2b4430dde7492834f13683579278ce509a835c6d6bd90be87515
  "${_patches}/tree-sitter-parser.patch")
set(_ts_core_sources "${_ts_parser}")
foreach(part get_changed_ranges language lexer node query stack subtree tree_cursor tree
             wasm_store)
  list(APPEND _ts_core_sources "${_ts_core}/src/${part}.c")
endforeach()
# A scanner is given no way to ask its lexer for the byte offset it is at;
# this one function, compiled with the core's own headers, tells it.
list(APPEND _ts_core_sources "${CMAKE_SOURCE_DIR}/ledger/src/ts_lexer_position.c")
# Each block the core and the grammars' scanners allocate is charged to the
# parse that asks for it, so that a parse can be stopped past a memory budget
# (ledger/src/parse_memory.hpp): their ts_malloc and the rest are redirected
# by a header forced into every one of their sources. The accounting takes
# its blocks from tree-sitter's allocator (alloc.c), which it carries along.
set(_ts_allocator "${CMAKE_SOURCE_DIR}/ledger/src/ts_allocator.h")
add_library(ledger_parse_memory STATIC "${CMAKE_SOURCE_DIR}/ledger/src/parse_memory.cpp"
                                       "${_ts_core}/src/alloc.c")
target_include_directories(ledger_parse_memory PRIVATE "${_ts_core}/include")
set_source_files_properties("${_ts_core}/src/alloc.c" PROPERTIES COMPILE_OPTIONS -w)
target_link_libraries(ledger_parse_memory PRIVATE ledger_warnings)
set_target_properties(ledger_parse_memory PROPERTIES POSITION_INDEPENDENT_CODE ON)

add_library(tree_sitter_core STATIC ${_ts_core_sources})
target_compile_options(tree_sitter_core PRIVATE -include "${_ts_allocator}")
target_include_directories(tree_sitter_core PUBLIC "${_ts_core}/include"
                                             PRIVATE "${_ts_core}/src")
target_compile_definitions(tree_sitter_core PRIVATE _POSIX_C_SOURCE=200112L _DEFAULT_SOURCE)
target_link_libraries(tree_sitter_core PRIVATE ledger_instrument ledger_parse_memory)
set_target_properties(tree_sitter_core PROPERTIES POSITION_INDEPENDENT_CODE ON)

# ledger_grammar(<target> <package source dir> [SCANNER <file>]): parser.c plus
# scanner.c when present, or the given (patched) scanner instead. The grammar
# code keeps its own warnings quiet; the scanner gets the same instrumentation
# as ours, the generated parser what the top-level file gives parsers.
function(ledger_grammar target dir)
  cmake_parse_arguments(PARSE_ARGV 2 arg "" "SCANNER" "")
  add_library(${target}_parser OBJECT "${dir}/parser.c")
  target_link_libraries(${target}_parser PRIVATE ledger_instrument_parsers)
  set(scanner "${arg_SCANNER}")
  if(NOT scanner AND EXISTS "${dir}/scanner.c")
    set(scanner "${dir}/scanner.c")
  endif()
  add_library(${target} STATIC $<TARGET_OBJECTS:${target}_parser> ${scanner})
  target_compile_options(${target} PRIVATE -include "${_ts_allocator}")
  target_link_libraries(${target} PRIVATE ledger_instrument ledger_parse_memory)
  foreach(part ${target}_parser ${target})
    target_include_directories(${part} PRIVATE "${dir}")
    target_compile_options(${part} PRIVATE -w)
    set_target_properties(${part} PROPERTIES POSITION_INDEPENDENT_CODE ON)
  endforeach()
endfunction()

set(_nm "${LEDGER_NODE_MODULES}")

# Scanner states must fit tree-sitter's 1,024-byte buffer. The YAML and Python
# scanners write their indentation stacks past it once a file nests deep
# enough (about 254 YAML or 511 Python levels); the Bash scanner drops its
# pending heredocs when they do not fit (a delimiter of about 1,000 bytes) and
# goes on from a wrong state. The YAML and Python scanners also count columns
# (and YAML rows) in 16 bits, which wrap on a line indented 65,536 spaces or a
# long file: a deep line then reads as a shallow one. Patched, rows and columns
# no longer wrap, a block too deep for the 16-bit stack ends in a syntax error,
# as does each overflowing file above, and so gets no symbol index.
# Narrower fields: the Bash scanner keeps a glob pattern's open parentheses
# across an expansion in 8 bits and a heredoc delimiter in one byte per
# character, the Rust scanner a raw string's `#` count in 8 bits; past that
# (256 parentheses, a delimiter outside ASCII, 256 `#`) the pattern, heredoc
# or string would end where it does not, so those end in a syntax error too.
# The Rust scanner's block comments cut characters to a byte (U+012F read as
# '/'); they now compare them whole. The Bash scanner's restore now drops the
# heredocs that a scan on another branch of the parse left behind.
# The JavaScript and TypeScript scanners read ahead through the whole rest of
# a run of comments at each of them where a statement may end before it, n^2
# for a run of n, which outran the parse's work budget on some 1,600
# commented-out lines in a call chain; they now keep what they read for the
# bytes it covers (and need the core's lexer position, ts_lexer_position.h).
# TypeScript and TSX share one scanner, included by each language's own file.
ledger_patched_source(_bash_scanner "${_nm}/tree-sitter-bash/src/scanner.c"
  7cc25d70626f8939b35ecd504bf724e2001b817412aa29bceb4c4955a91558a9
  "${_patches}/bash-scanner.patch")
ledger_patched_source(_rust_scanner "${_nm}/tree-sitter-rust/src/scanner.c"
  77faa4943da96dcb17d9c2a735bdbf7702287b52a1d2971117b167e47e318620
  "${_patches}/rust-scanner.patch")
ledger_patched_source(_python_scanner "${_nm}/tree-sitter-python/src/scanner.c"
  6db82134ac2d4c90a1a1475487a625cface02662ebda9b7478cad9c7147e9afe
  "${_patches}/python-scanner.patch")
ledger_patched_source(_javascript_scanner "${_nm}/tree-sitter-javascript/src/scanner.c"
  b3d3f64284d97bf80749c026862427782cf7ecc0b7dc094e6698ab311c9a42c7
  "${_patches}/javascript-scanner.patch")
# Named so that the two files below include it from beside them.
ledger_patched_source(_typescript_common_scanner "${_nm}/tree-sitter-typescript/common/scanner.h"
  da66ef2bd14a3f7ea743e25ba068c6c9aae2c3509db200ff80c4a0e6116e564c
  "${_patches}/typescript-common-scanner.patch")
ledger_patched_source(_typescript_scanner "${_nm}/tree-sitter-typescript/typescript/src/scanner.c"
  9125013b42cb888379d9be909f1d73dfb75a37626c2cdbf4122718a2b431a6d3
  "${_patches}/typescript-scanner.patch")
ledger_patched_source(_tsx_scanner "${_nm}/tree-sitter-typescript/tsx/src/scanner.c"
  d563cd30b2f39718c9ae4292795c5ce03a2ad01954ba3a86ef84c2781a736673
  "${_patches}/tsx-scanner.patch")
ledger_patched_source(_yaml_scanner "${_nm}/@tree-sitter-grammars/tree-sitter-yaml/src/scanner.c"
  9cd962f7c7541247cfc7ebf661abaa5d9b642d27de16575c87093496557aae59
  "${_patches}/yaml-scanner.patch")

ledger_grammar(ts_grammar_rust "${_nm}/tree-sitter-rust/src" SCANNER "${_rust_scanner}")
ledger_grammar(ts_grammar_python "${_nm}/tree-sitter-python/src" SCANNER "${_python_scanner}")
ledger_grammar(ts_grammar_cpp "${_nm}/tree-sitter-cpp/src")
ledger_grammar(ts_grammar_javascript "${_nm}/tree-sitter-javascript/src"
               SCANNER "${_javascript_scanner}")
ledger_grammar(ts_grammar_typescript "${_nm}/tree-sitter-typescript/typescript/src"
               SCANNER "${_typescript_scanner}")
ledger_grammar(ts_grammar_tsx "${_nm}/tree-sitter-typescript/tsx/src" SCANNER "${_tsx_scanner}")
foreach(grammar javascript typescript tsx)
  target_include_directories(ts_grammar_${grammar} PRIVATE "${CMAKE_SOURCE_DIR}/ledger/src")
endforeach()
ledger_grammar(ts_grammar_bash "${_nm}/tree-sitter-bash/src" SCANNER "${_bash_scanner}")
ledger_grammar(ts_grammar_powershell "${_nm}/tree-sitter-powershell/src")
ledger_grammar(ts_grammar_yaml "${_nm}/@tree-sitter-grammars/tree-sitter-yaml/src"
               SCANNER "${_yaml_scanner}")

add_library(tree_sitter_grammars INTERFACE)
target_link_libraries(tree_sitter_grammars INTERFACE
  ts_grammar_rust ts_grammar_python ts_grammar_cpp ts_grammar_javascript
  ts_grammar_typescript ts_grammar_tsx ts_grammar_bash ts_grammar_powershell
  ts_grammar_yaml tree_sitter_core)
