# The check of QFU_NEWS_SERVER (cmake/NewsServerConf.cmake) and the net.conf it makes, run as a
# script: cmake -P news_server_conf_test.cmake. Fails, naming the cases, when one is judged wrong.
include(${CMAKE_CURRENT_LIST_DIR}/../../cmake/NewsServerConf.cmake)

string(ASCII 9 tab)
string(ASCII 10 line_feed)
string(ASCII 13 carriage_return)
string(ASCII 127 delete)
set(good
  "news.example.com:8765" "news.example.com" "127.0.0.1:1" "[::1]:8765" "updates.example.com/firmware/news"
  "news-1.example.com:65535/a/b?x=1" "ws://news.example.com:8765" "wss://updates.example.com" "WSS://[::1]:443/news")
set(bad
  "" "news.example.com:8765\"}, \"x\": \"" "news\\example.com" "news.example.com${line_feed}:8765"
  "news.example.com:8765${carriage_return}${line_feed}X: 1" "news.example.com${tab}" "news${delete}.example.com"
  "http://news.example.com" "wss://" "wss://wss://news.example.com" "wss://news example.com" "news.example.com:0" "news.example.com:65536"
  "news.example.com:123456" "news.example.com:port" "news example.com" "news.example.com/a b" ":8765"
  "[::1" "news.example.com/é")

set(wrong "")
foreach(value IN LISTS good)
  qfu_news_server_problem("${value}" problem)
  if(NOT problem STREQUAL "")
    string(APPEND wrong "\n  refused \"${value}\": ${problem}")
  endif()
endforeach()
foreach(value IN LISTS bad)
  qfu_news_server_problem("${value}" problem)
  if(problem STREQUAL "")
    string(APPEND wrong "\n  took \"${value}\"")
  endif()
endforeach()
qfu_news_server_conf("news.example.com:8765" conf)
if(NOT conf STREQUAL "{\"news\": {\"server\": \"news.example.com:8765\"}}\n")
  string(APPEND wrong "\n  net.conf is \"${conf}\"")
endif()
if(NOT wrong STREQUAL "")
  message(FATAL_ERROR "QFU_NEWS_SERVER is judged wrongly:${wrong}")
endif()
