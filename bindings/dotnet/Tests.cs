// Tests of the CnsCard classes: "inprocess" on simulated cards, "pcsc" over a private pcscd
// (inside scripts/pcsc-sandbox.sh, with the card program CNS_SIMCARD on slot 0).
//   cns-tests.exe inprocess|pcsc       prints one line a test, then "N passed, N failed"
// Environment: CNS_DEMO_CERT (the demo card's certificate file), CNS_EXPECTED_VERSION (the
// project's); for pcsc also
// CNS_VPCD_PORT, CNS_SIMCARD, CNS_CNSTOOL and CNS_MONO.
using System;
using System.Collections.Generic;
using System.Diagnostics;
using System.IO;
using System.Linq;
using System.Runtime.Serialization.Formatters.Binary;
using System.Text;
using System.Threading;

namespace CnsCard
{
    static class Tests
    {
        const string Slot0 = "Virtual PCD 00 00", Slot1 = "Virtual PCD 00 01";
        const string ProtectedCard = "pin 1 1234\nfile 3F00/1100/1102 read-pin=1 record:A|BC\n";
        static readonly string[] DemoFields = {
            "DEMO0001", "01012026", "31122035", "ROSSI", "MARIA", "01011980", "F", "",
            "RSSMRA80A41H501Y", "ITA", "ROMA", "VIA DELLE PROVE 1 00100 ROMA"
        };
        static readonly string[] DemoChecks = {
            "fiscal_code_valid passed 16 characters",
            "birth_date_matches_fiscal_code passed 1980-01-01",
            "sex_matches_fiscal_code passed F",
            "fiscal_code_matches_certificate passed RSSMRA80A41H501Y",
            "card_valid_now passed 2026-01-01 to 2035-12-31",
            "certificate_valid_now passed 2026-01-01T00:00:00Z to 2035-12-31T23:59:59Z",
            "certificate_chain_valid not applicable no issuers given to check against"
        };

        static int Main(string[] args)
        {
            if (args.Length == 1 && args[0] == "--verify-and-exit")
                return VerifyAndExit();
            var groups = new Dictionary<string, Action[]> {
                { "inprocess", new Action[] { EveryCallOnTheDemoCard, PinRefusals, ADisposedCard,
                                              Utf8BothWays, CardDataErrors, ThreadsOnOneCard,
                                              DisposingWhileOthersRead,
                                              ExceptionsSerialize, PinStatusChangeAndUnblock,
                                              ChecksAgainstTheIssuers, TheLayoutTheReadsFound } },
                { "pcsc", new Action[] { ReadersAndOpening, EveryOperationOverPcsc, WaitingForACard,
                                         CancellingAWait, AResetByAnotherProgram,
                                         AFinalizedCardIsReset, AnExitWithoutDisposeResets,
                                         PinCommandsOverPcscAndTheResetAtClose,
                                         AnApplicationCardOverPcsc } },
            };
            Action[] tests;
            if (args.Length != 1 || !groups.TryGetValue(args[0], out tests))
            {
                Console.Error.WriteLine("usage: cns-tests inprocess|pcsc");
                return 2;
            }
            Directory.CreateDirectory(Scratch);
            int passed = 0, failed = 0;
            foreach (Action test in tests)
            {
                try
                {
                    test();
                    Console.WriteLine("ok   " + test.Method.Name);
                    passed++;
                }
                catch (Exception e)
                {
                    Console.WriteLine("FAIL " + test.Method.Name + ": " + e);
                    failed++;
                }
            }
            Directory.Delete(Scratch, true);
            Console.WriteLine(passed + " passed, " + failed + " failed");
            return failed == 0 ? 0 : 1;
        }

        // In process, on simulated cards.

        static void EveryCallOnTheDemoCard()
        {
            Equal(Environment.GetEnvironmentVariable("CNS_EXPECTED_VERSION"), Card.Version, "version");
            Equal("63C2: wrong PIN, 2 tries left", Card.ResultText(0x63C2), "result text");
            Equal("6983: PUK blocked: the card can no longer be unblocked", Card.UnblockResultText(0x6983),
                  "an unblock's result text");
            using (Card card = Card.OpenSimulated())
            {
                Equal(InvalidArgument, Code(() => card.HolderField("surname")), "a field before the read");
                Equal(InvalidArgument, Code(() => card.CheckHolder()), "checks before the read");
                card.VerifyPin(Bytes("12345"));
                Equal(Convert.ToBase64String(File.ReadAllBytes(Environment.GetEnvironmentVariable("CNS_DEMO_CERT"))),
                      Convert.ToBase64String(card.Certificate()), "certificate");
                Equal("00007C08DEMO0001", Encoding.ASCII.GetString(card.PersonalRaw(), 0, 16), "raw record");
                Equal(DemoFields, card.Personal(), "fields");
                var holder = new[] { "issuer DEMO0001", "issue_date 2026-01-01", "expiry_date 2035-12-31",
                                     "surname ROSSI", "given_name MARIA", "birth_date 1980-01-01", "sex F",
                                     "height ", "fiscal_code RSSMRA80A41H501Y", "field_10 ITA", "field_11 ROMA",
                                     "field_12 VIA DELLE PROVE 1 00100 ROMA" };
                foreach (string entry in holder)
                {
                    string key = entry.Substring(0, entry.IndexOf(' '));
                    Equal(entry, key + " " + card.HolderField(key), key);
                }
                Equal(InvalidArgument, Code(() => card.HolderField("field_13")), "a field the record lacks");
                Equal(InvalidArgument, Code(() => card.HolderField("fiscal_code_valid")), "a check before the checks");
                Equal(DemoChecks, card.CheckHolder().Select(c => c.Name + " " + c.Result + " " + c.Detail).ToArray(), "checks");
                Equal("passed", card.HolderField("card_valid_now"), "a check by name");
                Equal(false, card.WasReset(), "was reset");
            }
        }

        static void PinRefusals()
        {
            using (Card card = Card.OpenSimulated(Describe("pin 1 1234 tries=2\n")))
            {
                // PIN, reference, expected code, tries left (-1: not a PinException).
                var cases = new[] {
                    Tuple.Create("", 1, InvalidArgument, -1),
                    Tuple.Create("12\0", 1, InvalidArgument, -1),  // strlen + 1: refused unsent
                    Tuple.Create("0000", 1, 0x63C1, 1),
                    Tuple.Create("1234", 1, 0, -1),
                    Tuple.Create("1234", 2, 0x6A88, -1),
                    Tuple.Create("0000", 1, 0x63C1, 1),
                    Tuple.Create("0000", 0x81, 0x6983, 0),  // the last try spent blocks the PIN
                    Tuple.Create("1234", 1, 0x6983, 0),
                };
                foreach (var c in cases)
                {
                    string what = "PIN \"" + c.Item1.Replace("\0", "\\0") + "\" ref " + c.Item2;
                    try
                    {
                        card.VerifyPin(Bytes(c.Item1), (byte)c.Item2);
                        Equal(c.Item3, 0, what);
                    }
                    catch (PinException e)
                    {
                        Equal(c.Item3 + "/" + c.Item4, e.Code + "/" + e.TriesLeft, what);
                        Equal(Card.ResultText(c.Item3), e.Message, what + ": message");
                    }
                    catch (CardException e)
                    {
                        Equal(c.Item3 + "/" + c.Item4, e.Code + "/-1", what);
                    }
                }
                Throws<ArgumentNullException>(() => card.VerifyPin(null), "a null PIN");
            }
        }

        static void PinStatusChangeAndUnblock()
        {
            using (Card card = Card.OpenSimulated(Describe("pin 1 1234\npuk 1 87654321 tries=3\npin 2 5555 left=0\n")))
            {
                Equal(3, card.PinStatus(), "tries left");
                Equal(0, card.PinStatus(2), "blocked");
                Equal(-1, card.PinStatus(9), "the card does not tell");
                var e = Throws<PinException>(() => card.ChangePin(Bytes("9999"), Bytes("5678")), "a wrong old PIN");
                Equal("25538/2", e.Code + "/" + e.TriesLeft, "wrong old PIN: code and tries left");
                Equal("63C2: wrong PIN, 2 tries left", e.Message, "wrong old PIN: its words");
                card.ChangePin(Bytes("1234"), Bytes("5678"));
                Equal(Card.PinVerified, card.PinStatus(), "verified by the change");
                e = Throws<PinException>(() => card.UnblockPin(Bytes("00000000"), Bytes("4444")), "a wrong PUK");
                Equal("25538/2", e.Code + "/" + e.TriesLeft, "wrong PUK: the PUK's tries");
                Equal("63C2: wrong PUK, 2 tries left; the card blocks for good when none are left", e.Message,
                      "wrong PUK: its words");
                card.UnblockPin(Bytes("87654321"));
                Equal(3, card.PinStatus(), "all tries back, not verified");
                card.VerifyPin(Bytes("5678"));  // kept
                card.UnblockPin(Bytes("87654321"), Bytes("2468"));
                card.VerifyPin(Bytes("2468"));
                Equal(InvalidArgument, Code(() => card.ChangePin(Bytes("123"), Bytes("5678"))), "too short");
                Equal(InvalidArgument, Code(() => card.UnblockPin(Bytes("876543210"))), "too long");
                Equal(InvalidArgument, Code(() => card.ChangePin(Bytes("12\0" + "4"), Bytes("5678"))), "a NUL");
                Throws<ArgumentNullException>(() => card.ChangePin(null, Bytes("5678")), "a null PIN");
            }
        }

        static void TheLayoutTheReadsFound()
        {
            string demoCert = Environment.GetEnvironmentVariable("CNS_DEMO_CERT");
            using (Card card = Card.OpenSimulated(Path.Combine(Path.GetDirectoryName(demoCert), "application-layout.txt")))
            {
                Equal("", card.Layout(), "before a read");
                Equal(Convert.ToBase64String(File.ReadAllBytes(demoCert)), Convert.ToBase64String(card.Certificate()),
                      "certificate under the application");
                Equal("application", card.Layout(), "application card");
                Equal(DemoFields, card.Personal(), "fields under the application");
            }
            using (Card card = Card.OpenSimulated())
            {
                Equal(DemoFields, card.Personal(), "fields");
                Equal("classic", card.Layout(), "demo card");
            }
            Card closed = Card.OpenSimulated();
            closed.Dispose();
            Throws<ObjectDisposedException>(() => closed.Layout(), "a disposed card");
        }

        static void ChecksAgainstTheIssuers()
        {
            string chain = Path.Combine(Path.GetDirectoryName(Environment.GetEnvironmentVariable("CNS_DEMO_CERT")),
                                        "..", "..", "tests", "holder", "chain");
            string issuers = Path.Combine(Scratch, "issuers.pem");
            File.WriteAllText(issuers, File.ReadAllText(Path.Combine(chain, "root.pem")) +
                                       File.ReadAllText(Path.Combine(chain, "intermediate.pem")));
            string record = "file 3F00/1100/1102 record:" + string.Join("|", DemoFields) + "\n";
            var cases = new[] {
                Tuple.Create("card-good.der", new string[0], "passed a chain of 3 to the root CN=CNS Test Root,O=CNS Test,C=IT"),
                Tuple.Create("card-revoked.der", new[] { Path.Combine(chain, "root.crl"), Path.Combine(chain, "intermediate.crl") },
                             "failed the card's certificate is revoked by the CRL of CN=CNS Test Issuing CA,O=CNS Test,C=IT"),
            };
            foreach (var c in cases)
            {
                using (Card card = Card.OpenSimulated(Describe(record + "file 3F00/1100/1101 @" + Path.Combine(chain, c.Item1) + "\n")))
                {
                    card.Personal();
                    Check chainCheck = card.CheckHolder(issuers, c.Item2).Last();
                    Equal("certificate_chain_valid " + c.Item3, chainCheck.Name + " " + chainCheck.Result + " " + chainCheck.Detail, c.Item1);
                    Equal("not applicable", card.CheckHolder().Last().Result, c.Item1 + " without issuers");
                }
            }
            using (Card card = Card.OpenSimulated())
            {
                card.Personal();
                Equal(0x10107, Code(() => card.CheckHolder(Path.Combine(Scratch, "missing.pem"))), "a missing file");
                Throws<ArgumentException>(() => card.CheckHolder(null, issuers), "CRLs without issuers");
            }
        }

        static void ADisposedCard()
        {
            Card card = Card.OpenSimulated();
            card.Personal();
            card.Dispose();
            card.Dispose();  // twice is harmless
            var calls = new Dictionary<string, Action> {
                { "VerifyPin", () => card.VerifyPin(Bytes("12345")) },
                { "Certificate", () => card.Certificate() },
                { "PersonalRaw", () => card.PersonalRaw() },
                { "Personal", () => card.Personal() },
                { "HolderField", () => card.HolderField("surname") },
                { "CheckHolder", () => card.CheckHolder() },
                { "WasReset", () => card.WasReset() },
            };
            foreach (var call in calls)
                Throws<ObjectDisposedException>(call.Value, call.Key);
        }

        // Reader-independent: a card description in a folder with accents, holding a record
        // whose names have accents, read back as the same strings.
        static void Utf8BothWays()
        {
            string folder = Path.Combine(Scratch, "carta-è");
            Directory.CreateDirectory(folder);
            string path = Path.Combine(folder, "ñ.txt");
            File.WriteAllText(path, "file 3F00/1100/1102 record:X|01012026|31122035|NICOLÒ|ZOË\n", new UTF8Encoding(false));
            using (Card card = Card.OpenSimulated(path))
            {
                Equal(new[] { "X", "01012026", "31122035", "NICOLÒ", "ZOË" }, card.Personal(), "fields");
                Equal("NICOLÒ ZOË", card.HolderField("surname") + " " + card.HolderField("given_name"), "holder");
                string raw = BitConverter.ToString(card.PersonalRaw());
                Assert(raw.Contains("4E-49-43-4F-4C-C3-92"), "the record holds NICOLÒ as UTF-8: " + raw);
            }
        }

        static void CardDataErrors()
        {
            Equal(ResultCode.CardDescription, Code(() => Card.OpenSimulated(Describe("file 3F00 text:x\n"))), "a bad description");
            Equal(ResultCode.CardDescription, Code(() => Card.OpenSimulated("/nonexistent/card.txt")), "a missing description");
            Throws<ArgumentException>(() => Card.OpenSimulated("card\0.txt"), "a path holding NUL");
            using (Card card = Card.OpenSimulated(Describe("file 3F00/1100/1102 text:00000A05AB\n")))
            {
                Equal(ResultCode.MalformedRecord, Code(() => card.Personal()), "a malformed record");
                Equal("00000A05AB", Encoding.ASCII.GetString(card.PersonalRaw()), "its raw bytes");
                Equal(0x6A82, Code(() => card.Certificate()), "no certificate file");
                Equal("6A82", Card.ResultText(0x6A82).Substring(0, 4), "its text");
            }
        }

        // Threads sharing one card: every result is the lone read's.
        static void ThreadsOnOneCard()
        {
            using (Card card = Card.OpenSimulated())
            {
                string lone = Snapshot(card);
                var results = new List<string>();
                RunInThreads(4, () => {
                    for (int i = 0; i < 10; i++)
                    {
                        string s = Snapshot(card);
                        lock (results)
                            results.Add(s);
                    }
                });
                Equal(40, results.Count, "results");
                Assert(results.All(r => r == lone), "a result differs from the lone read");
            }
        }

        // A card disposed by one thread while others read it: each read gives the lone
        // read's result or ObjectDisposedException, never another error.
        static void DisposingWhileOthersRead()
        {
            Card card = Card.OpenSimulated();
            string lone = Snapshot(card);
            int reads = 0;
            var disposer = new Thread(() => {
                for (int i = 0; i < 10000 && Volatile.Read(ref reads) < 20; i++)
                    Thread.Sleep(1);
                card.Dispose();
            });
            disposer.Start();
            RunInThreads(4, () => {
                try
                {
                    for (;;)
                    {
                        Equal(lone, Snapshot(card), "a read");
                        Interlocked.Increment(ref reads);
                    }
                }
                catch (ObjectDisposedException)
                {
                }
            });
            Assert(disposer.Join(60000), "the disposer did not end");
            Assert(reads >= 20, "too few reads before the disposal: " + reads);
        }

        static string Snapshot(Card card)
        {
            return string.Join("|", card.Personal()) + "|" + card.HolderField("birth_date") + "|" +
                   Convert.ToBase64String(card.Certificate());
        }

        static void ExceptionsSerialize()
        {
            var formatter = new BinaryFormatter();
            var stream = new MemoryStream();
            formatter.Serialize(stream, new PinException(0x63C1, 1));
            stream.Position = 0;
            var back = (PinException)formatter.Deserialize(stream);
            Equal("25537/1/63C1: wrong PIN, 1 try left", back.Code + "/" + back.TriesLeft + "/" + back.Message, "round trip");
        }

        // Over pcscd.

        static void ReadersAndOpening()
        {
            using (SimCard.Start())
            {
                Equal(new[] { Slot0, Slot1 }, Card.Readers(), "readers");
                foreach (string reader in new[] { null, "", Slot0, "00 00" })
                    using (Card card = Card.Open(reader, 1000))
                        Equal(DemoFields, card.Personal(), "fields through " + reader);
                var refused = new[] {
                    Tuple.Create("No Such Reader", 0, ResultCode.UnknownReader),
                    Tuple.Create("Virtual", 0, ResultCode.AmbiguousReader),
                    Tuple.Create("00 01", 0, ResultCode.NoSmartcard),
                    Tuple.Create("00 01", 300, ResultCode.Timeout),
                };
                foreach (var r in refused)
                    Equal(r.Item3, Code(() => Card.Open(r.Item1, r.Item2)), r.Item1 + " in " + r.Item2 + " ms");
                Throws<ArgumentOutOfRangeException>(() => Card.Open(null, -1), "a negative time-out");
            }
        }

        static void EveryOperationOverPcsc()
        {
            using (SimCard.Start())
            using (Card card = Card.Open(Slot0))
            {
                var e = Throws<PinException>(() => card.VerifyPin(Bytes("00000")), "a wrong PIN");
                Equal("25538/2", e.Code + "/" + e.TriesLeft, "code and tries left");
                card.VerifyPin(Bytes("12345"));
                Equal(Convert.ToBase64String(File.ReadAllBytes(Environment.GetEnvironmentVariable("CNS_DEMO_CERT"))),
                      Convert.ToBase64String(card.Certificate()), "certificate");
                Equal(DemoFields, card.Personal(), "fields");
                Equal(DemoChecks, card.CheckHolder().Select(c => c.Name + " " + c.Result + " " + c.Detail).ToArray(), "checks");
                Equal(false, card.WasReset(), "was reset");
            }
        }

        static void AnApplicationCardOverPcsc()
        {
            string demoCert = Environment.GetEnvironmentVariable("CNS_DEMO_CERT");
            using (SimCard.Start(Path.Combine(Path.GetDirectoryName(demoCert), "application-layout.txt")))
            using (Card card = Card.Open(Slot0))
            {
                Equal(DemoFields, card.Personal(), "fields under the application");
                Equal("application", card.Layout(), "layout");
                Equal(Convert.ToBase64String(File.ReadAllBytes(demoCert)), Convert.ToBase64String(card.Certificate()),
                      "certificate under the application");
            }
        }

        static void PinCommandsOverPcscAndTheResetAtClose()
        {
            using (SimCard.Start(Describe("pin 1 1234\npuk 1 87654321\nfile 3F00/1100/1102 read-pin=1 record:A\n")))
            {
                using (Card card = Card.Open(Slot0))
                {
                    Equal(3, card.PinStatus(), "tries left");
                    card.ChangePin(Bytes("1234"), Bytes("5678"));
                    Equal(new[] { "A" }, card.Personal(), "the right old PIN verified it");
                }
                using (Card card = Card.Open(Slot0))
                {
                    Equal(3, card.PinStatus(), "reset at close: verified no longer");
                    card.UnblockPin(Bytes("87654321"), Bytes("2468"));
                    card.VerifyPin(Bytes("2468"));
                }
            }
        }

        static void WaitingForACard()
        {
            using (SimCard.Start())
            {
                Equal(Slot0, Card.WaitForCard(null, 0), "any reader");
                Equal(Slot0, Card.WaitForCard("00 00", 1000), "by a part of its name");
                Equal(null, Card.WaitForCard("00 01", 300), "none in time");
                Equal(ResultCode.AmbiguousReader, Code(() => Card.WaitForCard("Virtual", 0)), "ambiguous");
            }
        }

        // CancelWait from another thread ends a wait under way, WaitForCard's and Open's.
        static void CancellingAWait()
        {
            var waits = new Dictionary<string, Action> {
                { "WaitForCard", () => Card.WaitForCard(Slot1, 30000) },
                { "Open", () => Card.Open(Slot1, 30000) },
            };
            foreach (var wait in waits)
            {
                Exception outcome = null;
                var waiter = new Thread(() => {
                    try
                    {
                        wait.Value();
                    }
                    catch (Exception e)
                    {
                        outcome = e;
                    }
                });
                waiter.Start();
                // Until the wait has begun a cancel finds nothing to end: repeat it.
                for (int i = 0; i < 100 && !waiter.Join(100); i++)
                    Card.CancelWait();
                Assert(waiter.Join(10000), wait.Key + " still waits");
                var refusal = outcome as CardException;
                Assert(refusal != null && refusal.Code == ResultCode.Cancelled, wait.Key + ": " + outcome);
            }
        }

        // Another program (cnstool verify-pin, which resets the card when it closes it) resets
        // the card under an open one: its next read finds the PIN no longer verified, and
        // WasReset says so once.
        static void AResetByAnotherProgram()
        {
            using (SimCard.Start(Describe(ProtectedCard)))
            using (Card card = Card.Open(Slot0))
            {
                card.VerifyPin(Bytes("1234"));
                Equal(new[] { "A", "BC" }, card.Personal(), "fields");
                Equal(false, card.WasReset(), "before the reset");
                Equal(0, Run(Environment.GetEnvironmentVariable("CNS_CNSTOOL"),
                             "--reader \"00 00\" verify-pin --pin-stdin", "1234\n"), "cnstool's exit code");
                Equal(ResultCode.SwSecurityStatus, Code(() => card.Personal()), "the read after the reset");
                Equal(true, card.WasReset(), "after the reset");
                Equal(false, card.WasReset(), "read again");
            }
        }

        // A card never disposed is closed, and reset since it presented a PIN, when collected.
        static void AFinalizedCardIsReset()
        {
            using (SimCard.Start(Describe(ProtectedCard)))
            {
                var forgetful = new Thread(() => Card.Open(Slot0).VerifyPin(Bytes("1234")));
                forgetful.Start();
                Assert(forgetful.Join(30000), "the thread did not end");
                GC.Collect();
                GC.WaitForPendingFinalizers();
                using (Card card = Card.Open(Slot0))
                    Equal(ResultCode.SwSecurityStatus, Code(() => card.Personal()), "after the collection");
            }
        }

        // A program that returns from Main with a verified card it never disposed leaves the
        // card reset.
        static void AnExitWithoutDisposeResets()
        {
            using (SimCard.Start(Describe(ProtectedCard)))
            {
                Equal(0, Run(Environment.GetEnvironmentVariable("CNS_MONO"),
                             "\"" + typeof(Tests).Assembly.Location + "\" --verify-and-exit", "1234\n"),
                      "the child's exit code");
                using (Card card = Card.Open(Slot0))
                    Equal(ResultCode.SwSecurityStatus, Code(() => card.Personal()), "after the child's exit");
            }
        }

        static int VerifyAndExit()
        {
            byte[] pin = Bytes(Console.In.ReadLine());
            Card card = Card.Open(Slot0);
            card.VerifyPin(pin);
            Array.Clear(pin, 0, pin.Length);
            Equal(new[] { "A", "BC" }, card.Personal(), "fields");
            GC.KeepAlive(card);
            return 0;  // no Dispose
        }

        // Runs a program with the input on its standard input; gives its exit code.
        static int Run(string program, string args, string input)
        {
            var start = new ProcessStartInfo(program, args) { UseShellExecute = false, RedirectStandardInput = true };
            using (Process process = Process.Start(start))
            {
                process.StandardInput.Write(input);
                process.StandardInput.Close();
                Assert(process.WaitForExit(30000), program + " did not end");
                return process.ExitCode;
            }
        }

        // The card program on slot 0, started for one test and stopped after it.
        sealed class SimCard : IDisposable
        {
            readonly Process process;

            SimCard(Process process)
            {
                this.process = process;
            }

            public static SimCard Start(string description = null)
            {
                string args = "--port " + Environment.GetEnvironmentVariable("CNS_VPCD_PORT");
                if (description != null)
                    args += " --card \"" + description + "\"";
                var card = new SimCard(Process.Start(new ProcessStartInfo(Environment.GetEnvironmentVariable("CNS_SIMCARD"), args) {
                    UseShellExecute = false
                }));
                Card.Open(Slot0, 10000).Dispose();  // waits for pcscd to see the card
                return card;
            }

            public void Dispose()
            {
                if (!process.HasExited)
                    process.Kill();
                process.WaitForExit(10000);
                process.Dispose();
                // pcscd notices the card's absence on its next poll of the reader.
                for (int i = 0; i < 200; i++)
                {
                    try
                    {
                        Card.Open(Slot0, 0).Dispose();
                    }
                    catch (CardException)
                    {
                        return;
                    }
                    Thread.Sleep(50);
                }
                throw new Exception("the card stayed in the reader");
            }
        }

        // Helpers.

        const int InvalidArgument = ResultCode.InvalidArgument;

        static byte[] Bytes(string text)
        {
            return Encoding.UTF8.GetBytes(text);
        }

        // This run's files, removed at its end.
        static readonly string Scratch = Path.Combine(Path.GetTempPath(), "cns-tests-" + Guid.NewGuid());

        static string Describe(string text)
        {
            string path = Path.Combine(Scratch, Guid.NewGuid() + ".txt");
            File.WriteAllText(path, text);
            return path;
        }

        // The code of the CardException the call throws.
        static int Code(Action call)
        {
            return Throws<CardException>(call, "the call").Code;
        }

        static E Throws<E>(Action call, string what) where E : Exception
        {
            try
            {
                call();
            }
            catch (E e)
            {
                return e;
            }
            throw new Exception(what + ": no " + typeof(E).Name);
        }

        static void Equal<T>(T expected, T actual, string what)
        {
            if (!EqualityComparer<T>.Default.Equals(expected, actual))
                throw new Exception(what + ": expected " + expected + ", got " + actual);
        }

        static void Equal(string[] expected, string[] actual, string what)
        {
            if (!expected.SequenceEqual(actual))
                throw new Exception(what + ": expected [" + string.Join(", ", expected) + "], got [" +
                                    string.Join(", ", actual) + "]");
        }

        static void Assert(bool condition, string what)
        {
            if (!condition)
                throw new Exception(what);
        }

        static void RunInThreads(int count, Action work)
        {
            var errors = new List<Exception>();
            var threads = Enumerable.Range(0, count).Select(_ => new Thread(() => {
                try
                {
                    work();
                }
                catch (Exception e)
                {
                    lock (errors)
                        errors.Add(e);
                }
            })).ToList();
            threads.ForEach(t => t.Start());
            foreach (Thread t in threads)
                Assert(t.Join(60000), "a thread did not end");
            if (errors.Count > 0)
                throw errors[0];
        }
    }
}
