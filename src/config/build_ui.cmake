# Builds the page: installs its locked dependencies when they are missing, then
# runs the page's build into OUT_DIR. Each build tree gets its own output
# folder, so builds in several trees never race on one ui/dist.
# Run with -DUI_DIR=… -DOUT_DIR=… -DSTAMP=….
find_program(NPM npm REQUIRED)
if(NOT EXISTS ${UI_DIR}/node_modules/.package-lock.json)
  execute_process(COMMAND ${NPM} ci --no-audit --no-fund WORKING_DIRECTORY ${UI_DIR}
                  RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "npm ci failed in ${UI_DIR}")
  endif()
endif()
execute_process(COMMAND ${NPM} run build -- --outDir ${OUT_DIR} --emptyOutDir
                WORKING_DIRECTORY ${UI_DIR} RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "npm run build failed in ${UI_DIR}")
endif()
file(TOUCH ${STAMP})
