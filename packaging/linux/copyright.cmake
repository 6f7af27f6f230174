# Writes the package's machine-readable copyright file (Debian's copyright
# format 1.0) from copyright.in and the licence files that the font set-up
# step copies beside the page fonts (OFL-<family>.txt): one Files paragraph
# per font family with the copyright line of its licence file, and the
# licence text once, after checking that every family carries the same one.
#   cmake -DTEMPLATE=copyright.in -DFONT_DIR=assets/poster -DOUT=copyright -P copyright.cmake

# Font files of the page, by the family whose licence file covers them.
set(families fraunces inter-tight oswald)
set(name_fraunces "Fraunces")
set(name_inter-tight "Inter Tight")
set(name_oswald "Oswald")
set(files_fraunces "assets/poster/poster_fraunces_46.ttf")
set(files_inter-tight "assets/poster/poster_inter_500.ttf assets/poster/poster_inter_800.ttf")
set(files_oswald "assets/poster/poster_oswald.ttf")

set(paragraphs "")
set(ofl "")
foreach(family ${families})
  set(path "${FONT_DIR}/OFL-${family}.txt")
  if(NOT EXISTS "${path}")
    message(FATAL_ERROR "${path} is missing: run scripts/setup.d/20-fonts.sh")
  endif()
  file(READ "${path}" text)
  # The first line names the holders, sometimes once more per font file
  # ("… (url) Name-Italic.ttf: Copyright …"): the first statement is kept.
  if(NOT text MATCHES "^Copyright ([0-9]+[^(\n]*\\([^)\n]*\\))")
    message(FATAL_ERROR "${path}: no copyright line at its top")
  endif()
  string(APPEND paragraphs
    "Files: ${files_${family}}\n"
    "Copyright: ${CMAKE_MATCH_1}\n"
    "License: OFL-1.1\n"
    "Comment: The ${name_${family}} font, built into the program for the wizard page.\n\n")
  # The licence itself: everything after the copyright line.
  string(FIND "${text}" "\n" eol)
  math(EXPR eol "${eol} + 1")
  string(SUBSTRING "${text}" ${eol} -1 body)
  if(ofl STREQUAL "")
    set(ofl "${body}")
  elseif(NOT body STREQUAL ofl)
    message(FATAL_ERROR "${path}: a licence text other than the other fonts' one")
  endif()
endforeach()

# As the body of a License paragraph: every line indented by one blank, empty
# lines written as " .", no trailing blanks, no empty lines at the ends.
string(STRIP "${ofl}" ofl)
string(REPLACE ";" "\\;" ofl "${ofl}")
string(REPLACE "\n" ";" lines "${ofl}")
set(formatted "")
foreach(line IN LISTS lines)
  string(REGEX REPLACE "[ \t\r]+$" "" line "${line}")
  if(line STREQUAL "")
    string(APPEND formatted " .\n")
  else()
    string(APPEND formatted " ${line}\n")
  endif()
endforeach()
string(REGEX REPLACE "\n$" "" formatted "${formatted}")

file(READ "${TEMPLATE}" out)
string(REPLACE "@FONT_PARAGRAPHS@" "${paragraphs}" out "${out}")
string(REPLACE "@OFL_TEXT@" "${formatted}" out "${out}")
file(WRITE "${OUT}" "${out}")
