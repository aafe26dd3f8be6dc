# The tree-sitter core and the grammars come as C sources from the npm
# packages pinned in package-lock.json (installed by scripts/setup.sh).
set(_ts_core "${LEDGER_NODE_MODULES}/tree-sitter/vendor/tree-sitter/lib")
if(NOT EXISTS "${_ts_core}/src/lib.c")
  message(FATAL_ERROR "tree-sitter sources missing under ${LEDGER_NODE_MODULES}; run scripts/setup.sh")
endif()

add_library(tree_sitter_core STATIC "${_ts_core}/src/lib.c")
target_include_directories(tree_sitter_core PUBLIC "${_ts_core}/include"
                                             PRIVATE "${_ts_core}/src")
target_compile_definitions(tree_sitter_core PRIVATE _POSIX_C_SOURCE=200112L _DEFAULT_SOURCE)
target_link_libraries(tree_sitter_core PRIVATE ledger_instrument)
set_target_properties(tree_sitter_core PROPERTIES POSITION_INDEPENDENT_CODE ON)

# ledger_grammar(<target> <package source dir>): parser.c plus scanner.c when
# present. The grammar code keeps its own warnings quiet but gets the same
# instrumentation as ours.
function(ledger_grammar target dir)
  set(sources "${dir}/parser.c")
  if(EXISTS "${dir}/scanner.c")
    list(APPEND sources "${dir}/scanner.c")
  endif()
  add_library(${target} STATIC ${sources})
  target_include_directories(${target} PRIVATE "${dir}")
  target_compile_options(${target} PRIVATE -w)
  target_link_libraries(${target} PRIVATE ledger_instrument)
  set_target_properties(${target} PROPERTIES POSITION_INDEPENDENT_CODE ON)
endfunction()

set(_nm "${LEDGER_NODE_MODULES}")
ledger_grammar(ts_grammar_rust "${_nm}/tree-sitter-rust/src")
ledger_grammar(ts_grammar_python "${_nm}/tree-sitter-python/src")
ledger_grammar(ts_grammar_cpp "${_nm}/tree-sitter-cpp/src")
ledger_grammar(ts_grammar_javascript "${_nm}/tree-sitter-javascript/src")
ledger_grammar(ts_grammar_typescript "${_nm}/tree-sitter-typescript/typescript/src")
ledger_grammar(ts_grammar_tsx "${_nm}/tree-sitter-typescript/tsx/src")
ledger_grammar(ts_grammar_bash "${_nm}/tree-sitter-bash/src")
ledger_grammar(ts_grammar_powershell "${_nm}/tree-sitter-powershell/src")
ledger_grammar(ts_grammar_yaml "${_nm}/@tree-sitter-grammars/tree-sitter-yaml/src")

add_library(tree_sitter_grammars INTERFACE)
target_link_libraries(tree_sitter_grammars INTERFACE
  ts_grammar_rust ts_grammar_python ts_grammar_cpp ts_grammar_javascript
  ts_grammar_typescript ts_grammar_tsx ts_grammar_bash ts_grammar_powershell
  ts_grammar_yaml tree_sitter_core)
