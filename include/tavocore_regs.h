/* The Ovrin register map: the twelve 32-bit local registers of PCI BAR 2,
 * and every field the software writes or tests, as masks and shifts.
 *
 * Each field is declared once with its shift and width; the mask is derived.
 * TAVO_FIELD_GET(NAME, value) extracts a field, TAVO_FIELD_PREP(NAME, x)
 * places x in it. One-bit fields are also usable directly as flags
 * (bcr | OUT_SIMULT). Usable from C and C++. */
#ifndef TAVOCORE_REGS_H
#define TAVOCORE_REGS_H

/** @file
 * @brief The board's register map: offsets, fields as masks and shifts, and
 * the whole values the software writes.
 */

/** @defgroup regs Register map
 * @brief The twelve local registers and their fields.
 *
 * Each field NAME declares NAME_SHIFT, NAME_LENGTH and NAME_MASK; a one-bit
 * field also NAME itself, usable as a flag. TAVO_FIELD_GET() extracts a
 * field from a register value, TAVO_FIELD_PREP() places a value in it:
 * @code
 * uint32_t bcr = Tavo_Read_Local32(board, &status, BCR);
 * unsigned range = TAVO_FIELD_GET(INPUT_RANGE, bcr);          // INPUT_RANGE_10V after init
 * Tavo_Write_Local32(board, &status, SCAN_CNTRL,
 *                    SINGLE_CHAN | TAVO_FIELD_PREP(CHAN_SEL, 5)); // channel 5 alone
 * @endcode
 * Input and output codes are 12-bit offset binary: #TAVO_CODE_MIN is
 * negative full scale, #TAVO_CODE_ZERO 0 V, #TAVO_CODE_MAX one step under
 * positive full scale.
 * @{ */

/** Register offsets, in bytes into PCI BAR 2; each register is 32 bits. */
enum TavoRegister {
    BCR = 0x00,        /**< Board control: initialization, input mode and range, output modes, autocalibration. */
    INT_CNTRL = 0x04,  /**< Interrupt control: the sources INT_A, INT_B, INT_C. */
    IN_DATA = 0x08,    /**< Input data buffer: each read takes the next word. */
    IN_CNTRL = 0x0C,   /**< Input data control: threshold, clear, threshold flag. */
    RATE_A = 0x10,     /**< Rate generator A, paces the inputs (RATE_DIV, RATE_DISABLE). */
    RATE_B = 0x14,     /**< Rate generator B, paces the outputs. */
    OUT_DATA = 0x18,   /**< Output data buffer: each write appends a word. */
    OUT_CNTRL = 0x1C,  /**< Output control: OUT_CLEAR. */
    SCAN_CNTRL = 0x20, /**< Scan control: scan size, single channel and its number. */
    DIO = 0x24,        /**< Digital port: two bytes, each an input or an output. */
    FW_REV = 0x28,     /**< Firmware revision, read only. */
    AUTOCAL = 0x2C     /**< Window onto the calibration values: write an index, read its value. */
};
/** Number of local registers. */
#define TAVO_REGISTER_COUNT 12
/** Bytes the registers span from offset 0. */
#define TAVO_REGISTER_SPAN 0x30

/** The mask of a field of @p len bits from bit @p shift. */
#define TAVO_FIELD_MASK_OF(shift, len) ((((1u << ((len) - 1)) << 1) - 1u) << (shift))
/** Declares field @p name: name_SHIFT, name_LENGTH and name_MASK. */
#define TAVO_FIELD_DECLARE(name, shift, len) \
    enum { name##_SHIFT = (shift), name##_LENGTH = (len), name##_MASK = TAVO_FIELD_MASK_OF(shift, len) }
/** Declares the one-bit field @p name at @p bit, and @p name itself as its flag. */
#define TAVO_FLAG_DECLARE(name, bit) \
    enum { name##_SHIFT = (bit), name##_LENGTH = 1, name##_MASK = 1u << (bit), name = 1u << (bit) }
/** Field @p name of the register value @p value, shifted down. */
#define TAVO_FIELD_GET(name, value) ((((unsigned int)(value)) & name##_MASK) >> name##_SHIFT)
/** @p x placed in field @p name, ready to be ORed into a register value. */
#define TAVO_FIELD_PREP(name, x) ((((unsigned int)(x)) << name##_SHIFT) & name##_MASK)

/* BCR */
/** #BCR bits 0 to 2: the input mode, a #TavoInputMode. */
TAVO_FIELD_DECLARE(INPUT_MODE, 0, 3);
/** #BCR bits 4 and 5: the input range, a #TavoInputRange. */
TAVO_FIELD_DECLARE(INPUT_RANGE, 4, 2);
/** #BCR bit 8: the outputs change together (simultaneous mode). */
TAVO_FLAG_DECLARE(OUT_SIMULT, 8);
/** #BCR bit 9: burst mode: each BURST_TRIGGER plays the loaded pattern once. */
TAVO_FLAG_DECLARE(BURST_ENABLE, 9);
/** #BCR bit 10: the outputs are fed from the output buffer, paced by #RATE_B. */
TAVO_FLAG_DECLARE(OUT_BUFFERED, 10);
/** #BCR bit 11: written set, causes one burst of the loaded pattern. */
TAVO_FLAG_DECLARE(BURST_TRIGGER, 11);
/** #BCR bit 13: starts the autocalibration. */
TAVO_FLAG_DECLARE(AUTOCAL_START, 13);
/** #BCR bit 14: reads 1 when the last autocalibration passed. */
TAVO_FLAG_DECLARE(AUTOCAL_PASS, 14);
/** #BCR bit 15: written alone (0x8000), initializes the board; reads 0 afterwards. */
TAVO_FLAG_DECLARE(BOARD_INIT, 15);
/** #BCR bit 6: reads 1 after initialization and is set in every whole BCR
 * value the input tests write. */
#define BCR_BIT6 (1u << 6)
/** What #BCR reads once initialization has finished: AUTOCAL_PASS, bit 6
 * and INPUT_RANGE 2 (10 V). Anything else means a failed initialization. */
#define BCR_INIT_DONE 0x4060u
/** Clears OUT_SIMULT and, with it, bits 16 to 31 of the value written. */
#define BCR_SEQUENTIAL_MASK 0xFEFFu
/** OUT_SIMULT, BURST_ENABLE and OUT_BUFFERED together: the burst set-up. */
#define BCR_BURST_MODE ((unsigned int)OUT_SIMULT | BURST_ENABLE | OUT_BUFFERED)

/** Values of INPUT_MODE (Tavo_Set_Input_Mode). */
enum TavoInputMode {
    INPUT_MODE_DIFFERENTIAL = 0,  /**< 16 differential inputs. */
    INPUT_MODE_SINGLE_ENDED = 1,  /**< 32 single-ended inputs. */
    INPUT_MODE_SELFTEST_ZERO = 2, /**< Self-test: every channel reads 0 V (0x800). */
    INPUT_MODE_SELFTEST_REF = 3,  /**< Self-test: every channel reads the reference (0xF95). */
    INPUT_MODE_LOOPBACK_CH0 = 4   /**< 4 to 7: output channel 0 to 3 on input channel 0. */
};
/** Values of INPUT_RANGE: the inputs' full scale. */
enum TavoInputRange {
    INPUT_RANGE_2V5 = 0, /**< +-2.5 V. */
    INPUT_RANGE_5V = 1,  /**< +-5 V. */
    INPUT_RANGE_10V = 2  /**< +-10 V, the range after initialization. */
};

/* INT_CNTRL: three interrupt source fields, each in a 4-bit group whose top
 * bit is never set. */
/** #INT_CNTRL bits 0 to 2: interrupt source A (#INT_SOURCE_AUTOCAL). */
TAVO_FIELD_DECLARE(INT_A, 0, 3);
/** #INT_CNTRL bits 4 to 6: interrupt source B (#INT_SOURCE_THRESHOLD). */
TAVO_FIELD_DECLARE(INT_B, 4, 3);
/** #INT_CNTRL bits 8 to 10: interrupt source C. */
TAVO_FIELD_DECLARE(INT_C, 8, 3);
/** The 4-bit group of INT_A. */
#define INT_GROUP_A 0x000Fu
/** The 4-bit group of INT_B. */
#define INT_GROUP_B 0x00F0u
/** The 4-bit group of INT_C. */
#define INT_GROUP_C 0x0F00u
/** The three source fields together, 0x777. */
#define INT_FIELDS ((unsigned int)INT_A_MASK | INT_B_MASK | INT_C_MASK) /* 0x777 */
/** INT_A = 1: interrupt at the end of autocalibration. */
#define INT_SOURCE_AUTOCAL 1u
/** INT_B = 1: interrupt when the input buffer reaches IN_THRESHOLD. */
#define INT_SOURCE_THRESHOLD 1u

/* IN_DATA words */
/** #IN_DATA word bits 0 to 11: the 12-bit input code. */
TAVO_FIELD_DECLARE(IN_SAMPLE, 0, 12);
/** #IN_DATA word bit 16: set on channel 0, the first word of each scan. */
TAVO_FLAG_DECLARE(FIRST_CHAN, 16);

/* IN_CNTRL */
/** #IN_CNTRL bits 0 to 14: words in the input buffer that raise the threshold flag and interrupt. */
TAVO_FIELD_DECLARE(IN_THRESHOLD, 0, 15);
/** #IN_CNTRL bit 15: empties the input buffer. */
TAVO_FLAG_DECLARE(IN_CLEAR, 15);
/** #IN_CNTRL bit 16: reads 1 while the input buffer holds IN_THRESHOLD words or more. */
TAVO_FLAG_DECLARE(IN_THRESHOLD_FLAG, 16);

/* RATE_A and RATE_B */
/** #RATE_A, #RATE_B bits 0 to 15: the divisor of #TAVO_RATE_CLOCK_HZ. */
TAVO_FIELD_DECLARE(RATE_DIV, 0, 16);
/** #RATE_A, #RATE_B bit 16: stops the generator. */
TAVO_FLAG_DECLARE(RATE_DISABLE, 16);
/** The board's rate clock in Hz: a generator ticks at this over RATE_DIV. */
#define TAVO_RATE_CLOCK_HZ 24000000u

/* OUT_DATA words */
/** #OUT_DATA word bits 0 to 11: the 12-bit output code. */
TAVO_FIELD_DECLARE(OUT_CODE, 0, 12);
/** #OUT_DATA word bits 16 and 17: the output channel, 0 to 3. */
TAVO_FIELD_DECLARE(OUT_CHAN, 16, 2);
/** #OUT_DATA word bit 18: on the channel-3 word, the last of a frame of four; in
 * simultaneous mode it makes all four outputs change together. */
TAVO_FLAG_DECLARE(END_OF_FRAME, 18);
/** #OUT_DATA word bit 19: on the last word of a pattern loaded for continuous or burst output. */
TAVO_FLAG_DECLARE(END_OF_BUFFER, 19);

/* OUT_CNTRL */
/** #OUT_CNTRL bit 15: empties the output buffer. */
TAVO_FLAG_DECLARE(OUT_CLEAR, 15);
/** OUT_CLEAR with bit 4, as the buffered-output tests write it. */
#define OUT_CNTRL_CLEAR_PATTERN 0x8010u

/* SCAN_CNTRL */
/** #SCAN_CNTRL bits 0 and 1: channels a scan, a #TavoScanSize. */
TAVO_FIELD_DECLARE(SCAN_SIZE, 0, 2);
/** #SCAN_CNTRL bit 11: every scan is the one channel CHAN_SEL. */
TAVO_FLAG_DECLARE(SINGLE_CHAN, 11);
/** #SCAN_CNTRL bits 12 to 16: the channel of single-channel scans. */
TAVO_FIELD_DECLARE(CHAN_SEL, 12, 5);
/** #SCAN_CNTRL bit 17: only channels 0 and 1 readable. */
TAVO_FLAG_DECLARE(SCAN_TWO_CHAN, 17); /* bit 17: only channels 0 and 1 readable */
/** Values of SCAN_SIZE: 4, 8, 16 or 32 channels a scan. */
enum TavoScanSize {
    SCAN_SIZE_4 = 0, /**< Channels 0 to 3. */
    SCAN_SIZE_8 = 1, /**< Channels 0 to 7. */
    SCAN_SIZE_16 = 2, /**< Channels 0 to 15. */
    SCAN_SIZE_32 = 3  /**< Channels 0 to 31. */
};
/** Bits 0 to 3: SCAN_SIZE and the two unused bits above it. */
#define SCAN_SIZE_GROUP 0x0000000Fu
/** Whole #SCAN_CNTRL value: bits 4, 6, 7 and 9 with 16-channel scans. */
#define SCAN_CNTRL_16CH 0x2D2u
/** Whole #SCAN_CNTRL value: bits 4, 6, 7 and 9 with 32-channel scans. */
#define SCAN_CNTRL_32CH 0x2D3u

/* DIO */
/** #DIO bits 0 to 7: the port's low byte. */
TAVO_FIELD_DECLARE(DIO_LO, 0, 8);
/** #DIO bits 8 to 15: the port's high byte. */
TAVO_FIELD_DECLARE(DIO_HI, 8, 8);
/** #DIO bit 18: the low byte drives its pins (an output). */
TAVO_FLAG_DECLARE(DIO_LO_OUT, 18);
/** #DIO bit 19: the high byte drives its pins (an output). */
TAVO_FLAG_DECLARE(DIO_HI_OUT, 19);
/** #DIO bit 16: kept by the port test's writes; no meaning is used. */
#define DIO_BIT16 (1u << 16)
/** #DIO bit 17: cleared by the port test's low-byte write; no meaning is used. */
#define DIO_BIT17 (1u << 17)

/* AUTOCAL window indices: 0 input gain, 1 input offset, 2 + 2n output n gain,
 * 3 + 2n output n offset. */
/** #AUTOCAL index of the input gain. */
#define AUTOCAL_ADC_GAIN 0u
/** #AUTOCAL index of the input offset. */
#define AUTOCAL_ADC_OFFSET 1u
/** #AUTOCAL index of output @p n's gain, n 0 to 3. */
#define AUTOCAL_DAC_GAIN(n) (2u + 2u * (n))
/** #AUTOCAL index of output @p n's offset, n 0 to 3. */
#define AUTOCAL_DAC_OFFSET(n) (3u + 2u * (n))

/* 12-bit offset-binary codes */
/** Code of negative full scale. */
#define TAVO_CODE_MIN 0x000u
/** Code of 0 V. */
#define TAVO_CODE_ZERO 0x800u
/** Code one step under positive full scale. */
#define TAVO_CODE_MAX 0xFFFu

/** @} */

#endif
