# The copyright and changelog files of a Debian-style documentation folder,
# made when the build is configured from files kept in the repository, so that
# the licence and the history are written once:
#
#   tarnwick_copyright_file(<LICENSE> <notices> <out>)
#       the copyright file in the machine-readable format 1.0: one paragraph
#       for every file, with the holder and the full text of LICENSE (an MIT
#       licence, which Debian calls Expat), then one for the GCC runtime code
#       linked into the program, with the text of the GCC Runtime Library
#       Exception taken from <notices>, and one for the JSON library compiled
#       into it;
#   tarnwick_changelog_file(<CHANGELOG.md> <out> <maintainer>)
#       CHANGELOG.md as a Debian changelog: one entry per "## <version>
#       (<yyyy-mm-dd>)" heading, newest first, with the list items below the
#       heading as its changes, rewrapped to 78 columns, and <maintainer> in
#       the entry's trailer. Lines before the first heading are not taken.
#
# Neither file is compressed here.

# Text as the value of a field: continuation lines start with a space, an
# empty line is written " .".
function(_tarnwick_field_text text out_var)
  string(STRIP "${text}" text)
  string(REPLACE "\n\n" "\n.\n" text "${text}")
  string(REPLACE "\n" "\n " text "${text}")
  set(${out_var} " ${text}" PARENT_SCOPE)
endfunction()

function(tarnwick_copyright_file license notices out)
  file(READ ${license} text)
  if(NOT text MATCHES "Copyright \\(c\\) ([^\n]+)\n\n(.*)$")
    message(FATAL_ERROR "${license}: no line 'Copyright (c) <year> <holder>' followed by the licence text")
  endif()
  set(holder "${CMAKE_MATCH_1}")
  _tarnwick_field_text("${CMAKE_MATCH_2}" body)
  file(READ ${notices} text)
  if(NOT text MATCHES "\n(GCC RUNTIME LIBRARY EXCEPTION\n.*requirements of the license of GCC[.])\n")
    message(FATAL_ERROR "${notices}: no text of the GCC Runtime Library Exception")
  endif()
  _tarnwick_field_text("${CMAKE_MATCH_1}" exception)
  file(WRITE ${out}
    "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n"
    "Upstream-Name: ${PROJECT_NAME}\n"
    "\n"
    "Files: *\n"
    "Copyright: ${holder}\n"
    "License: Expat\n"
    "${body}\n"
    "\n"
    "Files: /usr/lib/gcc/*/libstdc++.a /usr/lib/gcc/*/libgcc.a /usr/lib/gcc/*/libgcc_eh.a\n"
    "       /usr/lib/gcc/*/crtbeginS.o /usr/lib/gcc/*/crtendS.o /usr/include/c++/*\n"
    "Copyright: 1986-2022 Free Software Foundation, Inc.\n"
    "License: GPL-3+ with GCC-exception-3.1 exception\n"
    " GCC is free software; you can redistribute it and/or modify it under\n"
    " the terms of the GNU General Public License as published by the Free\n"
    " Software Foundation; either version 3, or (at your option) any later\n"
    " version. Its runtime libraries come with the following exception.\n"
    " .\n"
    " On Debian systems, the complete text of the GNU General Public License\n"
    " version 3 can be found in /usr/share/common-licenses/GPL-3.\n"
    " .\n"
    "${exception}\n"
    "Comment: Not files of this package's source, but the compiler's runtime\n"
    " code that the build links into /usr/bin/tarnwick: libstdc++, libgcc and\n"
    " libgcc_eh are linked in statically, with the start and end code of libgcc\n"
    " and the template code of the C++ library's headers.\n"
    " /usr/share/doc/tarnwick/THIRD-PARTY-NOTICES.txt holds this notice with\n"
    " the copyright statement of GCC.\n"
    "\n"
    "Files: /usr/include/nlohmann/*\n"
    "Copyright: 2013-2022 Niels Lohmann\n"
    " 2009 Florian Loitsch\n"
    " 2008-2009 Bjoern Hoehrmann <bjoern@hoehrmann.de>\n"
    "License: Expat\n"
    "${body}\n"
    "Comment: Not files of this package's source, but the header-only JSON\n"
    " library (nlohmann-json) whose template code the build compiles into\n"
    " /usr/bin/tarnwick.\n")
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${license} ${notices})
endfunction()

# Appends to out_var the item text wrapped as a changelog item: "  * " before
# the first line, four spaces before the others, lines of at most 78 columns
# (a longer word stands alone on its line).
function(_tarnwick_changelog_item item out_var)
  set(result "${${out_var}}")
  set(prefix "  * ")
  string(STRIP "${item}" rest)
  while(NOT rest STREQUAL "")
    string(LENGTH "${rest}" len)
    if(len LESS_EQUAL 74)
      set(line "${rest}")
      set(rest "")
    else()
      # The last space within the first 75 characters, else the first one.
      string(SUBSTRING "${rest}" 0 75 head)
      string(FIND "${head}" " " cut REVERSE)
      if(cut LESS 1)
        string(FIND "${rest}" " " cut)
      endif()
      if(cut LESS 1)
        set(line "${rest}")
        set(rest "")
      else()
        string(SUBSTRING "${rest}" 0 ${cut} line)
        string(SUBSTRING "${rest}" ${cut} -1 rest)
        string(STRIP "${rest}" rest)
      endif()
    endif()
    string(APPEND result "${prefix}${line}\n")
    set(prefix "    ")
  endwhile()
  set(${out_var} "${result}" PARENT_SCOPE)
endfunction()

# The date of a changelog trailer, "Wed, 16 Dec 2026 00:00:00 +0000", for a
# day given as year, month and day.
function(_tarnwick_changelog_date y m d out_var)
  # Leading zeros would make math() read octal.
  string(REGEX REPLACE "^0" "" m "${m}")
  string(REGEX REPLACE "^0" "" d "${d}")
  # Day of the week by Sakamoto's method, 0 = Sunday.
  set(offsets 0 3 2 5 0 3 5 1 4 6 2 4)
  math(EXPR mi "${m} - 1")
  list(GET offsets ${mi} offset)
  set(yy ${y})
  if(m LESS 3)
    math(EXPR yy "${y} - 1")
  endif()
  math(EXPR wd "(${yy} + ${yy} / 4 - ${yy} / 100 + ${yy} / 400 + ${offset} + ${d}) % 7")
  set(days Sun Mon Tue Wed Thu Fri Sat)
  set(months Jan Feb Mar Apr May Jun Jul Aug Sep Oct Nov Dec)
  list(GET days ${wd} day)
  list(GET months ${mi} month)
  if(d LESS 10)
    set(d "0${d}")
  endif()
  set(${out_var} "${day}, ${d} ${month} ${y} 00:00:00 +0000" PARENT_SCOPE)
endfunction()

function(tarnwick_changelog_file md out maintainer)
  file(READ ${md} text)
  set(result "")
  set(version "")    # of the entry being read
  set(trailer "")
  set(item "")       # the list item being read
  set(entries 0)
  # Line by line with string(FIND): a list of lines would split at semicolons.
  string(APPEND text "\n")
  while(NOT text STREQUAL "")
    string(FIND "${text}" "\n" nl)
    string(SUBSTRING "${text}" 0 ${nl} line)
    math(EXPR nl "${nl} + 1")
    string(SUBSTRING "${text}" ${nl} -1 text)
    string(REPLACE "`" "" line "${line}")
    string(STRIP "${line}" stripped)

    if(line MATCHES "^## ")
      if(NOT line MATCHES "^## ([0-9][0-9A-Za-z.+~]*) \\(([0-9][0-9][0-9][0-9])-([0-9][0-9])-([0-9][0-9])\\)$")
        message(FATAL_ERROR "${md}: heading '${line}' is not '## <version> (<yyyy-mm-dd>)'")
      endif()
      set(next_version ${CMAKE_MATCH_1})
      _tarnwick_changelog_date(${CMAKE_MATCH_2} ${CMAKE_MATCH_3} ${CMAKE_MATCH_4} date)
      _tarnwick_changelog_item("${item}" result)
      set(item "")
      if(NOT version STREQUAL "")
        string(APPEND result "${trailer}\n")
      endif()
      set(version ${next_version})
      set(trailer "\n -- ${maintainer}  ${date}\n")
      string(APPEND result "${PROJECT_NAME} (${version}) unstable; urgency=medium\n\n")
      math(EXPR entries "${entries} + 1")
    elseif(version STREQUAL "")
      # Title and introduction.
    elseif(stripped STREQUAL "")
      _tarnwick_changelog_item("${item}" result)
      set(item "")
    elseif(line MATCHES "^[-*] (.*)$")
      _tarnwick_changelog_item("${item}" result)
      set(item "${CMAKE_MATCH_1}")
    else()
      string(APPEND item " ${stripped}")
    endif()
  endwhile()
  _tarnwick_changelog_item("${item}" result)
  if(entries EQUAL 0)
    message(FATAL_ERROR "${md}: no entry '## <version> (<yyyy-mm-dd>)'")
  endif()
  string(APPEND result "${trailer}")
  file(WRITE ${out} "${result}")
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${md})
endfunction()
