# cmake -DSOURCE_DIR=… -DWORK_DIR=… -P release_key_file_test.cmake
# The files LUMVO_RELEASE_KEY_FILE may name: what minisign writes is taken,
# anything else is refused with the reason, before a program is built.
include(${SOURCE_DIR}/src/config/release_key.cmake)
file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR})

set(comment "untrusted comment: minisign public key 4E6080EB9B131A2F")
set(key "RWQvGhOb64BgTmx/Fm0QG5+gdjYKTQRbP33rSoj4tCFRd/OApdi9faQe")
set(not_a_key "is not a minisign public key file")
set(failures 0)

# expect(<name> <file> <error fragment, or "" when the file is taken>)
function(expect name file fragment)
  lumvo_read_release_key("${file}" text error)
  if(fragment STREQUAL "")
    if(error OR text STREQUAL "")
      message(SEND_ERROR "${name}: refused: ${error}")
    endif()
  else()
    string(FIND "${error}" "${fragment}" at)
    if(at EQUAL -1 OR NOT text STREQUAL "")
      message(SEND_ERROR "${name}: expected an error with \"${fragment}\", got \"${error}\"")
    endif()
  endif()
endfunction()

# case(<name> <file content> <error fragment>)
function(case name content fragment)
  file(WRITE ${WORK_DIR}/${name}.pub "${content}")
  expect(${name} ${WORK_DIR}/${name}.pub "${fragment}")
endfunction()

expect(shipped ${SOURCE_DIR}/src/config/release_key.pub "")
case(minisign_today "${comment}\n${key}\n" "")
case(no_final_line_feed "${comment}\n${key}" "${not_a_key}")
# file(READ) drops the carriage returns: a key saved with CRLF lines is the same key.
case(crlf_lines "${comment}\r\n${key}\r\n" "")
case(key_line_only "${key}\n" "${not_a_key}")
case(short_key "${comment}\nRWQvGhOb64BgTmx/Fm0QG5+gdjYK\n" "${not_a_key}")
case(not_an_ed25519_key "${comment}\nAAQvGhOb64BgTmx/Fm0QG5+gdjYKTQRbP33rSoj4tCFRd/OApdi9faQe\n" "${not_a_key}")
case(third_line "${comment}\n${key}\n${key}\n" "${not_a_key}")
case(empty "" "${not_a_key}")
# A secret key: its key line is far longer than a public one.
case(secret_key "untrusted comment: minisign encrypted secret key\nRWRTY0IyAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA\n" "${not_a_key}")
expect(missing ${WORK_DIR}/missing.pub "missing.pub is not a file")
expect(folder ${WORK_DIR} "is not a file")
