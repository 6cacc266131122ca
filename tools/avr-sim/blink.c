/* A test program for the ATmega2560 at 16 MHz: blinks pin PB7 (the LED of many mainboards),
   half a second on, half a second off. Built with avr-gcc into the HEX sample. */
#include <avr/io.h>
#include <util/delay.h>

int main(void) {
  DDRB |= _BV(DDB7);
  for (;;) {
    PORTB ^= _BV(PORTB7);
    _delay_ms(500);
  }
}
