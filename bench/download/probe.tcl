# Run by bench/download/run.sh in a wish on the program's display:
#   wish probe.tcl PID ROW
# Selects row ROW of the program's firmware list, resets the program's peak resident memory,
# clicks "Upgrade from remote" and waits until the output panel says that the download ended.
# Prints "ms PEAK_KB" (milliseconds from the click to that line, and the peak resident memory
# above the resident memory at the click), or "failed LINE". Then waits for the run to end.
lassign $argv pid row
wm withdraw .
proc find_widget {app w pattern} {
  foreach c [send $app [list winfo children $w]] {
    if {[string match $pattern $c]} { return $c }
    set found [find_widget $app $c $pattern]
    if {$found ne {}} { return $found }
  }
  return {}
}
proc status_kb {pid field} {
  set f [open /proc/$pid/status]
  set text [read $f]
  close $f
  regexp "$field:\\s+(\\d+)" $text -> kb
  return $kb
}
proc count {app info pattern} { regexp -all $pattern [send $app [list $info get 1.0 end]] }
set app quorlen-upgrador
set list {}
for {set tries 0} {$list eq {} && $tries < 3000} {incr tries} {
  if {[catch {set list [find_widget $app . *lbx_firmware]}]} { after 10 }
}
set button [find_widget $app . *btn_upgrade_from_remote]
set info [find_widget $app . *info_text]
while {[send $app [list $list size]] <= $row} { after 50 }
send $app [list $list selection clear 0 end]
send $app [list $list selection set $row]
set ended [count $app $info {Firmware downloaded}]
set extracted [count $app $info {Firmware extracted}]
set f [open /proc/$pid/clear_refs w]; puts $f 5; close $f
set start_kb [status_kb $pid VmRSS]
set t0 [clock microseconds]
send $app [list $button invoke]
while {[count $app $info {Firmware downloaded}] == $ended} { after 5 }
set ms [expr {([clock microseconds] - $t0) / 1000.0}]
set peak_kb [expr {[status_kb $pid VmHWM] - $start_kb}]
set last [lindex [regexp -all -inline {Firmware downloaded[^\n]*} [send $app [list $info get 1.0 end]]] end]
if {![string match "Firmware downloaded to*" $last]} { puts "failed $last"; exit 1 }
puts "$ms $peak_kb"
while {[count $app $info {Firmware extracted}] == $extracted} { after 20 }
exit 0
