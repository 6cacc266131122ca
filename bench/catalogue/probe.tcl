# Run by bench/catalogue/run.sh in a wish on the program's display:
#   wish probe.tcl ROWS IDLE_SECONDS [PUSH_FIFO NEW_ROWS SERVER_OUT]
# Waits until the program's firmware list holds ROWS rows and prints "filled MS" (milliseconds
# since the probe started, which is right after the program was started). Given PUSH_FIFO (the
# news server's standard input), it then writes "push" to it, which makes the server send its
# catalogue file again (by then a new one), and prints "pushed MS SLOWEST_US": the milliseconds
# from the push until the list holds NEW_ROWS rows, and the slowest send round trip meanwhile,
# and "sent MS": the milliseconds from the server's "pushed" line in SERVER_OUT (the catalogue read
# again and handed to the connections) until the list held them. Then, for IDLE_SECONDS, it sends the program one small
# command every 100 ms and prints "send_us MEDIAN MAX" of the round trips: how responsive the
# window stays while the catalogue rounds go on.
lassign $argv rows idle fifo new_rows server_out
proc pushed_lines {file} {
  set f [open $file]
  set n [regexp -all -line {^pushed$} [read $f]]
  close $f
  return $n
}
wm withdraw .
set start [clock milliseconds]
proc find_app {} {
  foreach a [winfo interps] { if {[string match quorlen-upgrador* $a]} { return $a } }
  return {}
}
proc find_list {app w} {
  foreach c [send $app [list winfo children $w]] {
    if {[string match *lbx_firmware $c]} { return $c }
    set found [find_list $app $c]
    if {$found ne {}} { return $found }
  }
  return {}
}
set app {}
set list {}
set filled 0
while {!$filled && [clock milliseconds] - $start < 60000} {
  if {[catch {
    if {$app eq {}} { set app [find_app] }
    if {$app ne {} && $list eq {}} { set list [find_list $app .] }
    if {$list ne {} && [send $app [list $list size]] >= $rows} { set filled 1 }
  }]} { set app {}; set list {} }
  if {!$filled} { after 2 }
}
if {!$filled} { puts "the list was not filled"; exit 1 }
puts "filled [expr {[clock milliseconds] - $start}]"
if {$fifo ne {}} {
  set before [pushed_lines $server_out]
  set sent {}
  set pushed [clock milliseconds]
  set f [open $fifo w]
  puts $f push
  close $f
  set slowest 0
  for {} 1 {} {
    set t0 [clock microseconds]
    set size [send $app [list $list size]]
    set trip [expr {[clock microseconds] - $t0}]
    if {$trip > $slowest} { set slowest $trip }
    if {$sent eq {} && [pushed_lines $server_out] > $before} { set sent [clock milliseconds] }
    if {$size == $new_rows} break
    if {[clock milliseconds] - $pushed > 60000} { puts "the pushed list did not arrive"; exit 1 }
    after 2
  }
  set now [clock milliseconds]
  if {$sent eq {} && [pushed_lines $server_out] > $before} { set sent $now }
  puts "pushed [expr {$now - $pushed}] $slowest"
  puts "sent [expr {$sent eq {} ? {-} : $now - $sent}]"
}
set trips {}
set until [expr {[clock milliseconds] + 1000 * $idle}]
while {[clock milliseconds] < $until} {
  set t0 [clock microseconds]
  send $app [list $list size]
  lappend trips [expr {[clock microseconds] - $t0}]
  after 100
}
set trips [lsort -integer $trips]
puts "send_us [lindex $trips [expr {[llength $trips] / 2}]] [lindex $trips end]"
exit 0
