// The C interface (cns_c.h) for C#: one declaration per function, with the header's
// fixed-width types (int32_t is int, uint32_t is uint, uint8_t is byte on every platform).
// CallingConvention.Winapi is the header's CNS_CALL: __stdcall on 32-bit Windows, the C
// convention elsewhere. "cnsc" is cnsc.dll on Windows, libcnsc.so (LD_LIBRARY_PATH) on Linux.
using System;
using System.Runtime.InteropServices;
using System.Text;

namespace CnsCard
{
    public static class Cns
    {
        const string Library = "cnsc";
        const CallingConvention Convention = CallingConvention.Winapi;

        public const int Ok = 0;
        public const int NoStatusWord = 0x10000;
        public const int BufferTooSmall = 0x10100;
        public const int InvalidArgument = 0x10101;
        public const int MalformedRecord = 0x10102;
        public const int OutOfMemory = 0x10103;
        public const int CardDescription = 0x10104;
        public const int AmbiguousReader = 0x10105;
        public const int SwPinBlocked = 0x6983;

        public const int MaxCertificate = 32771;
        public const int MaxPersonalRaw = 400;
        public const int MaxField = 256;

        [DllImport(Library, CallingConvention = Convention, EntryPoint = "cns_version")]
        static extern IntPtr VersionPointer();
        [DllImport(Library, CallingConvention = Convention, EntryPoint = "cns_result_text")]
        static extern IntPtr ResultTextPointer(int code);
        [DllImport(Library, CallingConvention = Convention, EntryPoint = "cns_list_readers")]
        public static extern int ListReaders(byte[] buffer, ref uint length);
        [DllImport(Library, CallingConvention = Convention, EntryPoint = "cns_open")]
        public static extern int Open(byte[] reader, uint timeoutMs, out IntPtr card);
        [DllImport(Library, CallingConvention = Convention, EntryPoint = "cns_open_simulated")]
        public static extern int OpenSimulated(byte[] descriptionPath, out IntPtr card);
        [DllImport(Library, CallingConvention = Convention, EntryPoint = "cns_close")]
        public static extern void Close(IntPtr card);
        [DllImport(Library, CallingConvention = Convention, EntryPoint = "cns_verify_pin")]
        public static extern int VerifyPin(IntPtr card, byte reference, byte[] pin, uint pinLength,
                                           out int triesLeft);
        [DllImport(Library, CallingConvention = Convention, EntryPoint = "cns_read_certificate")]
        public static extern int ReadCertificate(IntPtr card, byte[] buffer, ref uint length);
        [DllImport(Library, CallingConvention = Convention, EntryPoint = "cns_read_personal_raw")]
        public static extern int ReadPersonalRaw(IntPtr card, byte[] buffer, ref uint length);
        [DllImport(Library, CallingConvention = Convention, EntryPoint = "cns_read_personal")]
        public static extern int ReadPersonal(IntPtr card, out uint fieldCount);
        [DllImport(Library, CallingConvention = Convention, EntryPoint = "cns_personal_field")]
        public static extern int PersonalField(IntPtr card, uint index, byte[] buffer, ref uint length);

        // The texts belong to the library; copied out at once.
        public static string Version()
        {
            return Marshal.PtrToStringAnsi(VersionPointer());
        }

        public static string ResultText(int code)
        {
            return Marshal.PtrToStringAnsi(ResultTextPointer(code));
        }

        // A reader name or a file path as the NUL-ended UTF-8 text the library takes; null
        // stays NULL.
        public static byte[] Text(string value)
        {
            if (value == null)
                return null;
            if (value.IndexOf('\0') >= 0)
                throw new ArgumentException("text holds a NUL character");
            return Encoding.UTF8.GetBytes(value + "\0");
        }
    }
}
