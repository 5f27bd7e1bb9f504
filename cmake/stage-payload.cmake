# Lays out the sample payload: the committed files plus the stub programs built here.
# Usage: cmake -DSOURCE=dir -DDEST=dir -DAPP=exe -DCLEANER=exe -DVENDOR=exe -P stage-payload.cmake
file(REMOVE_RECURSE "${DEST}")
file(COPY "${SOURCE}/" DESTINATION "${DEST}")
file(COPY "${APP}" "${CLEANER}" DESTINATION "${DEST}")
file(COPY "${VENDOR}" DESTINATION "${DEST}/driver")
