# fwstation.run/1, the schema of a run's line in a station's results file,
# made from fwflash.result/2 so that the two cannot drift apart: every field
# of fwflash's line, with the job's own beside them.
#   fwtool_station_run_schema(OUT_FILE)
function(fwtool_station_run_schema out)
  set(result_file ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/fwflash.result-2.schema.json)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${result_file})
  file(READ ${result_file} s)
  string(JSON s SET "${s}" "$id" "\"urn:fwtool:schema:fwstation.run:1\"")
  string(JSON s SET "${s}" title
         "\"fwstation.run/1: one run's line of a station's results file\"")
  string(JSON s SET "${s}" description
         "\"Every field of fwflash.result/2 (made from its schema), and the job's: job, job_file and the station's local time. image_sha256 and tool_version are the job's. Versioned as fwflash.result is.\"")
  string(JSON s SET "${s}" properties schema "{\"const\": \"fwstation.run/1\"}")
  string(JSON s SET "${s}" properties job
         "{\"description\": \"the job's name\", \"type\": \"string\", \"minLength\": 1}")
  string(JSON s SET "${s}" properties job_file
         "{\"description\": \"the job file, absolute\", \"type\": \"string\", \"minLength\": 1}")
  string(JSON s SET "${s}" properties time
         "{\"description\": \"the station's local time with its offset, RFC 3339, to the millisecond\", \"type\": \"string\", \"pattern\": \"^[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}\\\\.[0-9]{3}(Z|[+-][0-9]{2}:[0-9]{2})$\"}")
  foreach(field job job_file time)
    string(JSON n LENGTH "${s}" required)
    string(JSON s SET "${s}" required ${n} "\"${field}\"")
  endforeach()
  file(CONFIGURE OUTPUT ${out} CONTENT "${s}\n" @ONLY)
endfunction()
