// The console's 10 ms tick: gauge advance of the long chip operations and the
// watchdog of every busy channel.
#pragma once

struct ConsoleState;

// One tick of the 10 ms timer, channels 1 to 4 in order.
void WatchdogTick(ConsoleState& S);
