/**
 * @file
 * omra: hardware-access library of an ADC test bench.
 *
 * The library presents 21 C functions. A host finds the bench's two USB boards
 * with omraSearchBoard, passes the handles it receives into every later call
 * and ends with omraCloseBoard. Every function returns a status code, 0 on
 * success; results come back only through pointer parameters, into buffers
 * the caller owns. Calls must come from one thread at a time.
 *
 * Statuses of the SPI engine library (FTCSPI) and of the USB device library
 * (FTD2XX), and the C library's errno of a failed file opening, are handed
 * back unchanged where an export's description says so; these number spaces
 * overlap with the library's own codes below. On Linux the library drives
 * the chips itself and numbers those statuses as the vendor libraries do.
 */
#ifndef OMRA_OMRA_H
#define OMRA_OMRA_H

#include <stdint.h>

/** The exports' calling convention: __stdcall on 32-bit Windows. */
#if defined(_WIN32) && !defined(_WIN64)
#define OMRA_CALL __stdcall
#else
#define OMRA_CALL
#endif

/** Marks an export of the library. */
#if defined(_WIN32)
#define OMRA_API
#elif defined(__GNUC__)
#define OMRA_API __attribute__((visibility("default")))
#else
#define OMRA_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* The status codes below are generated from include/omra/status.hpp: after a
 * change there, run `cmake --build --preset debug --target status-table`. */
/** @page status_codes Status codes of the library
 * Every export returns one of these (as the constants OMRA_OK, OMRA_ERR_...),
 * a device library's status or an errno, as its description says.
 * <pre>
 * Code   Meaning
 *   -1   omraReadRegList: a null pointer, a zero converter handle or count, or
 *        a register read failed (that position holds 0xFF)
 *    0   success
 *    1   a bad argument, a zero handle, a file that cannot be opened or
 *        created, no memory, a failed register-list replay, or a failed
 *        control pulse of the clock programming
 *    3   identity record: opening the chip's channel by location failed
 *    4   reading the USB chip's user memory failed
 *    5   identity record: closing the chip's channel after reading failed
 *    6   the user memory holds no valid identity record
 *    8   identity record: no handle given
 *   20   opening a channel failed (no SPI channel, none at the location, the
 *        capture board's two channels not paired, a FIFO open, time-out or
 *        purge step), or closing the FIFO channel failed
 *   62   no memory for the USB device list or the sample buffers
 *  100   the synthesizer has no register word for that register number
 *  102   the synthesizer control flag (FPGA register 13 bit 2) never cleared
 *  103   the clock control flags (FPGA register 12 bits 2, 3) never cleared,
 *        or a register access of that wait failed
 *  110   flash programming state out of order, or an empty image file
 *  111   flash image: no path, cannot be opened, or larger than 16 MiB
 *        (nothing is erased)
 *  112   the configuration flash stayed busy past its time-out (400 s erase,
 *        50 ms page)
 *  120   Port is greater than 1
 *  121   the capture engine is busy (FPGA register 7 bits 0..3 not zero)
 *  122   PatternSize is 0 or above 4194304
 *  130   purging the FIFO channel failed
 *  132   a FIFO read failed or delivered fewer bytes than asked
 *  133   the read-out-complete bit never rose (100 re-reads 20 ms apart)
 *  134   the capture-complete bit never rose within 60 s
 *  200   no capture board was found (the converter is still reported)
 *  201   the capture board was found but is not ready (status bits 0..4 not
 *        all set)
 *  202   a null output pointer or a zero handle
 *  203   the capture board never raised its ready pin within 5 s (its handles
 *        are still handed out)
 *  211   the sampling rate is not in the clock table file
 *  212   no divider setting fits the sampling rate
 *  213   the clock table file cannot be opened
 *  220   calibration mode not 0 or 1, or DeviceType greater than 58
 *  221   LVDSMode above 2 on the LVDS conversion path
 *  222   calibration row above 11 (row group 3, or row member 4 or more)
 *  230   Windows: FTCSPI.dll or FTD2XX.dll, or the function wanted from it,
 *        cannot be loaded from omra.dll's folder, the program's folder or the
 *        system folder
 *  240   the platform OMRA_PLATFORM names is not known (nothing was touched)
 *  241   the job was stopped on request: by its progress callback or
 *        omra_stop_test (never an export)
 *  250   a test-settings value has no meaning (omra/measurement.hpp; never an
 *        export)
 *  251   a sample or results file holds a line that is not what its format
 *        expects, or no code
 *  252   a sweep plan, limits file or sweep table line has no meaning
 *        (omra/sweep.hpp; never an export)
 *  260   analysis library: a null pointer, no capture, or an option or
 *        argument out of range
 *  261   analysis library: too few samples for the transform and its spans
 *  262   analysis library: no fundamental: the largest tone or the given Fin
 *        lies in the DC span, or no tone stands 20 dB above the average noise
 *        bin
 *  263   analysis library: a caller's output buffer is shorter than the result
 *  264   analysis library: a code outside the N-bit range (a histogram's, or
 *        one the tool refuses), or fewer than three codes occurred
 *  265   analysis library: no memory for the transform or the histogram
 *  270   instruments: the connection failed or closed, or the instrument
 *        reported an error for a command (omra/instruments.hpp)
 *  271   instruments: no answer within the time-out
 *  272   instruments: an instrument file or address has no meaning, or names a
 *        transport this build lacks
 *  280   run records: the store cannot be opened, read or written (locked,
 *        read-only, full, server gone); nothing of the run was recorded
 *  281   run records: the store's schema is newer than this build's (nothing
 *        was changed)
 *  282   run records: no such run in the store
 *  283   run records: not a store this build opens (a password in the URL, an
 *        unknown scheme, PostgreSQL or the run records left out of the build)
 * </pre>
 */
/** @cond */
#define OMRA_ERR_REGLIST (-1)
#define OMRA_OK 0
#define OMRA_ERR_FAILED 1
#define OMRA_ERR_IDENTITY_OPEN 3
#define OMRA_ERR_USER_MEMORY 4
#define OMRA_ERR_IDENTITY_CLOSE 5
#define OMRA_ERR_IDENTITY_INVALID 6
#define OMRA_ERR_IDENTITY_NO_HANDLE 8
#define OMRA_ERR_CHANNEL 20
#define OMRA_ERR_NO_MEMORY 62
#define OMRA_ERR_NO_SYNTH_WORD 100
#define OMRA_ERR_SYNTH_FLAG_TIMEOUT 102
#define OMRA_ERR_CLOCK_FLAG_TIMEOUT 103
#define OMRA_ERR_FLASH_STATE 110
#define OMRA_ERR_FLASH_IMAGE 111
#define OMRA_ERR_FLASH_TIMEOUT 112
#define OMRA_ERR_BAD_PORT 120
#define OMRA_ERR_CAPTURE_BUSY 121
#define OMRA_ERR_BAD_PATTERN_SIZE 122
#define OMRA_ERR_FIFO_PURGE 130
#define OMRA_ERR_FIFO_READ 132
#define OMRA_ERR_READOUT_TIMEOUT 133
#define OMRA_ERR_CAPTURE_TIMEOUT 134
#define OMRA_ERR_NO_CAPTURE_BOARD 200
#define OMRA_ERR_BOARD_NOT_READY 201
#define OMRA_ERR_NULL_ARGUMENT 202
#define OMRA_ERR_READY_PIN_TIMEOUT 203
#define OMRA_ERR_RATE_NOT_IN_TABLE 211
#define OMRA_ERR_NO_DIVIDER 212
#define OMRA_ERR_CLOCK_TABLE_OPEN 213
#define OMRA_ERR_BAD_MODE 220
#define OMRA_ERR_BAD_LVDS_MODE 221
#define OMRA_ERR_BAD_BIAS_ROW 222
#define OMRA_ERR_DEVICE_LIBRARY 230
#define OMRA_ERR_UNKNOWN_PLATFORM 240
#define OMRA_ERR_CANCELLED 241
#define OMRA_ERR_TEST_SETTINGS 250
#define OMRA_ERR_SAMPLE_FILE 251
#define OMRA_ERR_SWEEP_PLAN 252
#define OMRA_ERR_ANALYSIS_ARGUMENT 260
#define OMRA_ERR_ANALYSIS_TOO_FEW_SAMPLES 261
#define OMRA_ERR_ANALYSIS_NO_FUNDAMENTAL 262
#define OMRA_ERR_ANALYSIS_BUFFER_TOO_SMALL 263
#define OMRA_ERR_ANALYSIS_CODE_RANGE 264
#define OMRA_ERR_ANALYSIS_NO_MEMORY 265
#define OMRA_ERR_INSTRUMENT 270
#define OMRA_ERR_INSTRUMENT_TIMEOUT 271
#define OMRA_ERR_INSTRUMENT_FILE 272
#define OMRA_ERR_STORE 280
#define OMRA_ERR_STORE_SCHEMA 281
#define OMRA_ERR_NO_RUN 282
#define OMRA_ERR_STORE_LOCATION 283
/** @endcond */
/* End of the generated status codes. */

/** Device-type code the search reports when no ADC module was found. */
#define OMRA_NO_CONVERTER 59

/* ---- Records passed by pointer ---------------------------------------- */

/** Numeric settings of one converter test (test-settings file). */
typedef struct StoreSettings {
    int32_t Resolution;          /**< bits */
    int32_t Fs;                 /**< "Fs" line: the sampling rate */
    int32_t Fin;                /**< "Fin" line: the input frequency */
    int32_t NumberOfSamples;    /**< "Number of samples" line */
    int32_t DataStream;         /**< "Data stream" line: the channel(s) analysed */
    int32_t DataEncoding;       /**< "Data encoding" line */
    int32_t Coherency;          /**< "Coherency" line */
    int32_t FixedParameter;     /**< "Fixed parameter" line */
    int32_t EnableFftAveraging; /**< "Enable FFT averaging" line: 1 averages the trials */
    int32_t NumberOfTrials;     /**< "Number of trials" line */
    int32_t StoreToFile;        /**< "Store to file" line: 1 keeps the sample files */
} StoreSettings;

/** One row of FFT results. Note SNR_C comes before SINAD_C here, while the
 * results file prints SINAD_C first. */
typedef struct FFTResults {
    double Fin;     /**< MHz */
    double Fs;      /**< MHz */
    double Vin;     /**< dBFS */
    double ENOB;    /**< effective number of bits */
    double SNR_C;   /**< dBc */
    double SINAD_C; /**< dBc */
    double SNR_FS;  /**< dBFS */
    double SFDR_C;  /**< dBc */
    double SFDR_FS; /**< dBFS */
    double THD;     /**< dBc */
    double NF;      /**< dBFS */
    double H2;      /**< dBc */
    double H3;      /**< dBc */
    double H4;      /**< dBc */
    double H5;      /**< dBc */
    double H6;      /**< dBc */
} FFTResults;

/** The twelve bias values a calibration used: column k of the table row. */
typedef struct OMRA_ADC_CalBiasDllVal {
    /** Bias value of column k (ck). */
    /**@{*/
    uint8_t c0, c1, c2, c3, c4, c5, c6, c7, c8, c9, c10, c11;
    /**@}*/
} OMRA_ADC_CalBiasDllVal;

#ifdef __cplusplus
static_assert(sizeof(StoreSettings) == 44, "StoreSettings is eleven 32-bit words");
static_assert(sizeof(FFTResults) == 128, "FFTResults is sixteen doubles");
static_assert(sizeof(OMRA_ADC_CalBiasDllVal) == 12, "twelve bias bytes");
#elif defined(__STDC_VERSION__) && __STDC_VERSION__ >= 201112L
_Static_assert(sizeof(StoreSettings) == 44, "StoreSettings is eleven 32-bit words");
_Static_assert(sizeof(FFTResults) == 128, "FFTResults is sixteen doubles");
_Static_assert(sizeof(OMRA_ADC_CalBiasDllVal) == 12, "twelve bias bytes");
#endif

/* ---- Boards ------------------------------------------------------------ */

/** Find both boards, open the capture board's SPI and FIFO channels and the
 * ADC module's channel, and derive the converter's device-type code (59 when
 * there is no ADC module). Results 0, 200 (no capture board, the converter is
 * still reported), 201 (board not ready), 203 (ready pin never rose; handles
 * still handed out), 202 (null pointer), 20 (a channel cannot be opened, or
 * the capture board's two channels not paired), 62 (no memory for the device
 * list), 1 (the SPI engine opened the capture board with handle 0), or a
 * device-library status. Channels not handed out are closed again. */
OMRA_API int32_t OMRA_CALL omraSearchBoard(uint32_t *FpgaHandle, void **FifoHandle,
                                           uint32_t *ConverterHandle, uint8_t *DeviceType);

/** Close the FIFO channel and the capture board's SPI channel (only when
 * FifoHandle is not null), then the converter's channel (when not 0). Every
 * channel given is closed even when an earlier close fails; the status is
 * that of the first failure: 20 (the FIFO channel), 1 (FifoHandle given with
 * FpgaHandle 0) or the SPI engine's. */
OMRA_API int32_t OMRA_CALL omraCloseBoard(uint32_t FpgaHandle, void *FifoHandle,
                                          uint32_t ConverterHandle);

/** Capture board status flags, FPGA register fields, the library version (4
 * characters, no terminating zero) and up to 7 characters of identity text 3
 * (no terminating zero). */
OMRA_API int32_t OMRA_CALL omraGetVraxInfo(uint32_t FpgaHandle, uint8_t *StatusFlags,
                                           uint8_t *SetupField, uint8_t *ClockField,
                                           uint8_t *ClockFlag, uint8_t *Register14Field,
                                           uint8_t *Register15, char *Version,
                                           char *IdentityText);

/* ---- Capture board ----------------------------------------------------- */

/** Erase the FPGA configuration flash and write the image file into it. */
OMRA_API int32_t OMRA_CALL omraSetVraxFpgaConfigFlashFile(uint32_t FpgaHandle,
                                                          const char *ImagePath);

/** Find divider settings for a sampling rate and append one line to the clock
 * table file. WindowSelector 0: 118500..129600, otherwise 147000..157000. */
OMRA_API int32_t OMRA_CALL omraSetVraxDfsZANParameter(uint32_t SamplingRate,
                                                      uint8_t WindowSelector,
                                                      const char *TablePath);

/** Program the sampling-clock synthesizer from an entry of the clock table
 * file. TableSelector 0..20 looks the rate up; 21..255 takes entry 0. */
OMRA_API int32_t OMRA_CALL omraSetVraxDfsClock(uint32_t FpgaHandle, uint8_t TableSelector,
                                               const char *TablePath, uint32_t SamplingRate,
                                               int32_t Flag);

/** Capture PatternSize sample pairs and convert them by device type into
 * DataCh0 and DataCh1 (PatternSize entries each). Writes the trace file
 * "test.txt" in the current directory. A failure after the capture was armed
 * sets the capture engine back to idle (a failed idle write is tried once
 * more), so the next capture runs once the fault is gone; 121 means the
 * engine was found busy before anything was written. */
OMRA_API int32_t OMRA_CALL omraSetVraxAcquisitionMode(uint32_t FpgaHandle, void *FifoHandle,
                                                      uint32_t PatternSize, uint8_t ReverseBits,
                                                      uint8_t Port, uint8_t LVDSMode,
                                                      uint8_t DeviceType, uint16_t *DataCh0,
                                                      uint16_t *DataCh1);

/* ---- Converter registers ------------------------------------------------ */

/** Write Count registers in list order, 10 ms after each. */
OMRA_API int32_t OMRA_CALL omraADCWriteRegisters(uint32_t ConverterHandle, uint8_t Count,
                                                 const uint16_t *Addresses,
                                                 const uint8_t *Values);

/** Read Count registers in list order, 1 ms after each. Returns 0 or -1. */
OMRA_API int32_t OMRA_CALL omraReadRegList(const uint32_t *ConverterHandle, uint32_t Count,
                                           const uint16_t *Addresses, uint8_t *Values);

/** Read every readable register of addresses 0..0x143: 61 values. */
OMRA_API int32_t OMRA_CALL omraADCReadAllRegisters(uint32_t ConverterHandle, uint8_t *Values);

/** Read the readable registers of First..Last with bank 1, then bank 2
 * selected. Each array holds one byte per readable address (61 at most). */
OMRA_API int32_t OMRA_CALL omraADCRegComparison(uint32_t ConverterHandle, uint16_t First,
                                                uint16_t Last, uint8_t *Bank1,
                                                uint8_t *Bank2);

/** The fixed calibration register sequence (60 ms of waits). */
OMRA_API int32_t OMRA_CALL omraADCForceCalibrationSequence(uint32_t ConverterHandle);

/** Load bias values from a built-in table row (RowGroup * 4 + RowMember),
 * run the calibration and report the twelve values used (280 ms of waits).
 * Mode 0 with RangeValue 16 or more uses the high-range table. Mode not 0
 * or 1 gives 220, RowGroup above 2 or RowMember above 3 gives 222, both after
 * the first two register writes and with BiasValues untouched. */
OMRA_API int32_t OMRA_CALL omraADCForceCalibration(uint32_t ConverterHandle, uint8_t Mode,
                                                   uint8_t RowGroup, uint8_t RowMember,
                                                   uint8_t RangeValue,
                                                   OMRA_ADC_CalBiasDllVal *BiasValues);

/* ---- Register list files ----------------------------------------------- */

/** Write Count rows "name<TAB>%04x<TAB>%02x". NameTable holds Count rows of
 * NameWidth characters. Returns 0 or 1. */
OMRA_API int32_t OMRA_CALL omraWriteRegListToFile(const char *Path, const char *NameTable,
                                                  const uint16_t *Addresses,
                                                  const uint8_t *Values, uint8_t NameWidth,
                                                  uint8_t Count);

/** Replay a register list file into the converter; address ffff (or any
 * address that is not hexadecimal) is a 200 ms pause. A file with no entry,
 * or with a value that is not two hexadecimal digits, is refused before
 * anything is sent. Returns 0 or 1. */
OMRA_API int32_t OMRA_CALL omraWriteFileToReg(const uint32_t *ConverterHandle, const char *Path);

/* ---- Measurement files ------------------------------------------------- */

/** Write the sixteen-line test-settings file. Returns 0 or errno. */
OMRA_API int32_t OMRA_CALL omraStoreSettingsToFile(const char *Path, const char *DeviceName,
                                                   const StoreSettings *Settings,
                                                   const char *LineHeader, const char *FilePath,
                                                   const char *Comments);

/** Read the test-settings file back. Each text output receives the first word
 * of its line, at most 49 characters and no terminating zero: pass buffers
 * of at least 49 bytes, zeroed beforehand; a longer word, or none, leaves
 * the buffer as it was. A numeric line that does not match its label gives
 * 0; the outputs of lines a short file lacks are left alone. Returns 0 or
 * errno. */
OMRA_API int32_t OMRA_CALL omraRestoreSettingsFromFile(
    const char *Path, char *DeviceName, uint32_t *Resolution, uint32_t *Fs, uint32_t *Fin,
    uint32_t *NumberOfSamples, uint32_t *DataStream, uint32_t *DataEncoding,
    uint32_t *Coherency, uint32_t *FixedParameter, uint32_t *EnableFftAveraging,
    uint32_t *NumberOfTrials, uint32_t *StoreToFile, char *LineHeader, char *FilePath,
    char *Comments);

/** Write the address/value file: "Address\tValue", then "%02x\t%02x" pairs. */
OMRA_API int32_t OMRA_CALL omraStoreSPISettingsToFile(const char *Path, uint32_t Count,
                                                      const uint32_t *Addresses,
                                                      const uint32_t *Values);

/** Read the address/value file. There is no count: both arrays need one entry
 * for every line of the file after the first. Each field is one or two
 * hexadecimal digits (the first two of a longer run); a line that does not
 * match, a field with a sign or "0x" among them, stores the pair (0, 0).
 * Returns 0 or errno. */
OMRA_API int32_t OMRA_CALL omraRestoreSPISettingsFromFile(const char *Path, uint32_t *Addresses,
                                                          uint32_t *Values);

/** Write two sample files, one decimal value per line. Returns 0 or errno. */
OMRA_API int32_t OMRA_CALL omraStoreAcquisitionDataToFile(const char *PathCh0,
                                                          const char *PathCh1, uint32_t Count,
                                                          const uint16_t *DataCh0,
                                                          const uint16_t *DataCh1);

/** Append one results row, creating the file with its two heading lines when
 * it does not exist. LineHeaderFlag 1 first writes LineHeader as a line. */
OMRA_API int32_t OMRA_CALL omraStoreResultsToFile(const char *Path, const char *RowName,
                                                  uint8_t LineHeaderFlag, const char *LineHeader,
                                                  const FFTResults *Results);

#ifdef __cplusplus
}
#endif

#endif /* OMRA_OMRA_H */
