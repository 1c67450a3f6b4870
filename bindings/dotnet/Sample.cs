// A small console program over the CnsCard classes: opens a card, optionally presents a PIN
// read from standard input, then prints the personal data and the certificate's size.
//   cns-sample [--simulated[=FILE] | --reader NAME] [--verify-pin]
// Without a card option, the built-in simulated demo card. Exit codes: 0 success, 1 the
// card or the library refused (the result code's text on standard error), 2 usage, 3 the
// input or the output failed (a closed pipe, a full disk).
using System;
using System.IO;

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

            Console.WriteLine("cnsc " + Card.Version);
            try
            {
                using (Card card = simulated ? Card.OpenSimulated(description) : Card.Open(reader, 5000))
                {
                    if (verify)
                        VerifyPinFromStdin(card);
                    string[] fields = card.Personal();
                    for (int i = 0; i < fields.Length; i++)
                        Console.WriteLine((i + 1).ToString().PadLeft(2) + ": " + fields[i]);
                    Console.WriteLine("certificate: " + card.Certificate().Length + " bytes");
                    return 0;
                }  // Dispose resets the card if a PIN was presented
            }
            catch (CardException e)
            {
                Console.Error.WriteLine("cns-sample: " + e.Message);
                return 1;
            }
        }

        // One line of standard input, read as bytes into an array that is cleared after the
        // call: no string ever holds the PIN.
        static void VerifyPinFromStdin(Card card)
        {
            byte[] line = new byte[256];
            byte[] pin = null;
            try
            {
                int length = 0;
                using (Stream input = Console.OpenStandardInput())
                {
                    int b;
                    while (length < line.Length && (b = input.ReadByte()) >= 0 && b != '\n')
                        line[length++] = (byte)b;
                }
                if (length > 0 && line[length - 1] == '\r')
                    length--;
                pin = new byte[length];
                Array.Copy(line, pin, length);
                card.VerifyPin(pin);
                Console.WriteLine("PIN accepted");
            }
            catch (PinException e)
            {
                Console.WriteLine("PIN refused, tries left: " + e.TriesLeft);
                throw;
            }
            finally
            {
                Array.Clear(line, 0, line.Length);
                if (pin != null)
                    Array.Clear(pin, 0, pin.Length);
            }
        }
    }
}
