# Writes the build stamp source with the time of this build (run at every build).
string(TIMESTAMP QUARN_STAMP_DATE "%b %d %Y")
string(TIMESTAMP QUARN_STAMP_TIME "%H:%M:%S")
configure_file(${TEMPLATE} ${OUTPUT} @ONLY)
