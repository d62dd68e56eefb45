/* Serial port driver: one 8250/16450 UART behind the first 8259, interrupt-driven, with a
 * 1024-byte ring for each direction. The interrupt routine fills the receive ring and
 * empties the transmit ring; the byte-level calls run on the main line. */
#ifndef PLATFORM_SERIAL_H
#define PLATFORM_SERIAL_H

#include "ilib/gpstypes.h"
#include "pc/pc.h"

#define SERIAL_BUFF_SIZE 1024

/* Rings: storage, positions and counts. The interrupt routine moves the receive head and the
 * transmit tail; the main line moves the transmit head and the receive tail. */
extern UBYTE serial_outgoing_buffer[SERIAL_BUFF_SIZE];
extern UBYTE serial_incoming_buffer[SERIAL_BUFF_SIZE];
extern UBYTE* volatile serial_out_head_ptr;
extern UBYTE* volatile serial_out_tail_ptr;
extern UBYTE* volatile serial_in_head_ptr;
extern UBYTE* volatile serial_in_tail_ptr;
extern volatile INT16 serial_tx_buff_char_cnt;
extern volatile INT16 serial_rx_buff_char_cnt;
extern INT16 tx_insert_count;

/* Hardware state of the port in use. */
extern INT16 uart_base;
extern INT16 com_vector;
extern INT16 pic_bit_to_use;
extern INT16 pic_ack_value;
extern UBYTE set_pic_bit;
extern ISR_VECTOR old_vector;
extern UBYTE line_control_register;

void do_serial_hw_initialization(INT16 com_port_to_use, INT16 baud_rate, INT16 data_length,
                                 INT16 stop_bits, INT16 parity);
void restore_serial(void);

/* getchar_serial: a byte that came with a line error is not handed on; in its place comes
 * SERIAL_RX_LOST, once. */
#define SERIAL_RX_LOST (-2)

/* Before the set-up (or when it refused a baud rate of 0 or less) the byte-level calls
 * refuse: putchar_serial 0, getchar_serial -1, serial_tx_buff_free_space 0. */
UBYTE putchar_serial(UBYTE out_value);
INT16 getchar_serial(void);
INT16 serial_rx_char_cnt(void);
INT16 serial_tx_char_cnt(void);
UINT16 get_desired_char_serial(INT16 char_count);
/* How many more bytes putchar_serial takes now. */
INT16 serial_tx_buff_free_space(void);
/* 1 once every queued byte has left the UART, its last stop bit included. */
UBYTE serial_tx_all_sent(void);
/* How many of the bytes waiting in the receive ring were stored before the transmitter took
 * the last character queued into its shift register (all of them while it has not), however
 * late the main line asks: the interrupt routine marked the moment. `*started` says whether
 * it has; a byte queued later is the new last one. */
INT16 serial_rx_before_last_start(UBYTE* started);
void flush_tx_serial_buffer(void);
void flush_rx_serial_buffer(void);
/* Queues each character; returns how many the full ring refused (each is still offered). */
INT16 puts_serial(const char* output_string);
void assert_break_signal(void);
void remove_break_signal(void);

#endif
