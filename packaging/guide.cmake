# Makes one HTML page of a Markdown guide, run at build time:
#   cmake -DCMARK=cmark-gfm -DIN=guide.md -DOUT=guide.html -DTITLE=... -P guide.cmake
# cmark-gfm gives the body (with GitHub's tables); links to the other guides
# go to their HTML pages.
execute_process(COMMAND ${CMARK} --to html --extension table --extension autolink ${IN}
                OUTPUT_VARIABLE body RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${CMARK} could not convert ${IN}")
endif()
string(REGEX REPLACE "href=\"([^\":#]+)\\.md([#\"])" "href=\"\\1.html\\2" body "${body}")
file(WRITE ${OUT} "<!DOCTYPE html>
<html lang=\"en\">
<head>
<meta charset=\"utf-8\">
<title>${TITLE}</title>
<style>
body { font-family: sans-serif; max-width: 50em; margin: 1em auto; padding: 0 1em; line-height: 1.45; }
img { max-width: 100%; }
table { border-collapse: collapse; }
td, th { border: 1px solid #999; padding: 0.2em 0.5em; vertical-align: top; }
code, pre { background: #f4f4f4; }
</style>
</head>
<body>
${body}</body>
</html>
")
