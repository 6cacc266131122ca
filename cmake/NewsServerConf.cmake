# QFU_NEWS_SERVER: the news server that a maker's own build ships. When set, the install (and so
# the package and the portable folder) puts a net.conf naming it into the program folder; an
# installed program reads it while the user has no net.conf of their own.
#
# The address is what net.conf's "server" holds, host[:port][/path] (the program puts "ws://"
# before it), or that after "ws://" or "wss://" (TLS), and it goes into that JSON text as it is: it
# is checked here, at configure time, so that a typing slip fails the build rather than every
# user's news connection.

# The reason why `value` is no news server address, or "" when it is one.
function(qfu_news_server_problem value out)
  string(ASCII 1 first_control)
  string(ASCII 31 last_control)
  string(ASCII 127 delete)
  set(address "^(\\[[0-9A-Fa-f:.]+\\]|[A-Za-z0-9._-]+)(:([0-9]+))?([/?][-A-Za-z0-9._~!$&'()*+,;=:@/?%]*)?$")
  set(problem "")
  if(value STREQUAL "")
    set(problem "is empty")
  elseif(value MATCHES "\"")
    set(problem "holds a quote")
  elseif(value MATCHES "\\\\")
    set(problem "holds a backslash")
  elseif(value MATCHES "[${first_control}-${last_control}${delete}]")
    set(problem "holds a control character")
  endif()
  # The scheme is matched in any case, as the program does.
  set(bare "${value}")
  if(value MATCHES "^[Ww][Ss][Ss]?://(.*)$")
    set(bare "${CMAKE_MATCH_1}")
  endif()
  if(NOT problem STREQUAL "")
  elseif(bare MATCHES "^[A-Za-z][A-Za-z0-9+.-]*://")
    set(problem "starts with a scheme other than ws:// or wss://: give host[:port][/path], or that after wss://")
  elseif(NOT bare MATCHES "${address}")
    set(problem "is not host[:port][/path] (a host name or address, a port, a path without blanks)")
  else()
    set(port "${CMAKE_MATCH_3}")
    if(NOT port STREQUAL "")
      string(LENGTH "${port}" digits)
      if(digits GREATER 5 OR port LESS 1 OR port GREATER 65535)
        set(problem "has a port that is not a number from 1 to 65535")
      endif()
    endif()
  endif()
  set(${out} "${problem}" PARENT_SCOPE)
endfunction()

# net.conf naming the server `value`, a checked address.
function(qfu_news_server_conf value out)
  set(${out} "{\"news\": {\"server\": \"${value}\"}}\n" PARENT_SCOPE)
endfunction()

# Checks QFU_NEWS_SERVER and, when it is set, writes the net.conf that the install ships into
# QFU_NEWS_SERVER_CONF (empty when there is none).
function(qfu_prepare_news_server_conf)
  set(QFU_NEWS_SERVER_CONF "" PARENT_SCOPE)
  if(QFU_NEWS_SERVER STREQUAL "")
    return()
  endif()
  qfu_news_server_problem("${QFU_NEWS_SERVER}" problem)
  if(NOT problem STREQUAL "")
    message(FATAL_ERROR "QFU_NEWS_SERVER \"${QFU_NEWS_SERVER}\" ${problem}")
  endif()
  qfu_news_server_conf("${QFU_NEWS_SERVER}" text)
  set(conf ${CMAKE_BINARY_DIR}/news-server/net.conf)
  file(CONFIGURE OUTPUT ${conf} CONTENT "${text}" @ONLY)
  message(STATUS "The install ships net.conf for the news server ${QFU_NEWS_SERVER}")
  set(QFU_NEWS_SERVER_CONF ${conf} PARENT_SCOPE)
endfunction()
