// A small console program over the C interface: opens a card, optionally presents a PIN
// read from standard input, then prints the personal data and the certificate's size.
//   cns-sample [--simulated[=FILE] | --reader NAME] [--verify-pin]
// Without a card option, the built-in simulated demo card. Exit codes: 0 success, 1 the
// card or the library refused (the result code's text on standard error), 2 usage, 3 the
// input or the output failed (a closed pipe, a full disk).
using System;
using System.IO;
using System.Text;

namespace CnsCard
{
    static class Sample
    {
        static int Main(string[] args)
        {
            try
            {
                return Run(args);
            }
            catch (IOException e)
            {
                try
                {
                    Console.Error.WriteLine("cns-sample: input or output failed: " + e.Message);
                }
                catch (IOException)
                {
                }
                return 3;
            }
        }

        static int Run(string[] args)
        {
            string reader = null, description = null;
            bool simulated = true, verify = false;
            for (int i = 0; i < args.Length; i++)
            {
                if (args[i] == "--simulated")
                    simulated = true;
                else if (args[i].StartsWith("--simulated="))
                    description = args[i].Substring("--simulated=".Length);
                else if (args[i] == "--reader" && i + 1 < args.Length)
                {
                    reader = args[++i];
                    simulated = false;
                }
                else if (args[i] == "--verify-pin")
                    verify = true;
                else
                {
                    Console.Error.WriteLine("usage: cns-sample [--simulated[=FILE] | --reader NAME] [--verify-pin]");
                    return 2;
                }
            }

            Console.WriteLine("cnsc " + Cns.Version());
            IntPtr card;
            int rc = simulated ? Cns.OpenSimulated(Cns.Text(description), out card)
                               : Cns.Open(Cns.Text(reader), 5000, out card);
            if (rc != Cns.Ok)
                return Fail(rc);
            try
            {
                if (verify && (rc = VerifyPinFromStdin(card)) != Cns.Ok)
                    return Fail(rc);
                if ((rc = PrintPersonal(card)) != Cns.Ok)
                    return Fail(rc);
                byte[] certificate = new byte[Cns.MaxCertificate];
                uint length = (uint)certificate.Length;
                if ((rc = Cns.ReadCertificate(card, certificate, ref length)) != Cns.Ok)
                    return Fail(rc);
                Console.WriteLine("certificate: " + length + " bytes");
                return 0;
            }
            finally
            {
                Cns.Close(card);  // resets the card if a PIN was presented
            }
        }

        static int Fail(int rc)
        {
            Console.Error.WriteLine("cns-sample: " + Cns.ResultText(rc));
            return 1;
        }

        // One line of standard input, read as bytes into an array that is cleared after the
        // call: no string ever holds the PIN.
        static int VerifyPinFromStdin(IntPtr card)
        {
            byte[] pin = new byte[256];
            try
            {
                int length = 0;
                using (Stream input = Console.OpenStandardInput())
                {
                    int b;
                    while (length < pin.Length && (b = input.ReadByte()) >= 0 && b != '\n')
                        pin[length++] = (byte)b;
                }
                if (length > 0 && pin[length - 1] == '\r')
                    pin[--length] = 0;
                int triesLeft;
                int rc = Cns.VerifyPin(card, 1, pin, (uint)length, out triesLeft);
                if (rc == Cns.Ok)
                    Console.WriteLine("PIN accepted");
                else if (triesLeft >= 0)
                    Console.WriteLine("PIN refused, tries left: " + triesLeft);
                return rc;
            }
            finally
            {
                Array.Clear(pin, 0, pin.Length);
            }
        }

        static int PrintPersonal(IntPtr card)
        {
            uint count;
            int rc = Cns.ReadPersonal(card, out count);
            if (rc != Cns.Ok)
                return rc;
            byte[] field = new byte[Cns.MaxField];
            Encoding latin1 = Encoding.GetEncoding("iso-8859-1");  // one character a byte
            for (uint i = 0; i < count; i++)
            {
                uint length = (uint)field.Length;
                if ((rc = Cns.PersonalField(card, i, field, ref length)) != Cns.Ok)
                    return rc;
                Console.WriteLine((i + 1).ToString().PadLeft(2) + ": " + latin1.GetString(field, 0, (int)length - 1));
            }
            return Cns.Ok;
        }
    }
}
