package com.brenvik.zelk;

import static org.junit.jupiter.api.Assertions.assertNotNull;

import java.io.BufferedReader;
import java.io.InputStreamReader;
import java.nio.charset.StandardCharsets;

/** The tests' HTTP file server (tests/support/http_server.py) on 127.0.0.1. */
final class LoopbackServer implements AutoCloseable {
    private final Process process;
    final int port;

    LoopbackServer() throws Exception {
        String python = System.getProperty("zelk.python", "python3");
        String script = TestFiles.sourceDir().resolve("tests/support/http_server.py").toString();
        process = new ProcessBuilder(python, script, "--root", TestFiles.fixtureDir().toString(),
                                     "--max-seconds", "240")
                      .redirectError(ProcessBuilder.Redirect.DISCARD)
                      .start();
        BufferedReader out = new BufferedReader(
            new InputStreamReader(process.getInputStream(), StandardCharsets.US_ASCII));
        String line = out.readLine();
        assertNotNull(line, "the test server did not start");
        port = Integer.parseInt(line.trim());
    }

    String url(String path) {
        return "http://127.0.0.1:" + port + "/" + path;
    }

    @Override
    public void close() throws Exception {
        process.destroy();
        process.waitFor();
    }
}
