# Replaces the launcher once it has exited: waits for the launcher and the companion engine to
# end, clears the staging and backup folders of earlier updates, unpacks the archive into a
# staging folder, backs the current executable up, puts the new one in place through a temporary
# name and a rename, and starts it. The new launcher is kept only once it says that its window
# shows the page; "OK" goes to update-result.txt only then. When something failed, or the new
# launcher ends or says nothing in time, it is ended, the old files are put back, the reason is
# recorded, this attempt's staging folder and the archive are removed and the old launcher is
# started.
#
# The update turn: the locks on the data folder and the install folder that the launcher held
# from its download on. Windows hands no lock over to a script, so the updater takes them itself
# as soon as the launcher has ended, and holds them to its end: no other launcher starts an
# update on either folder, or reads this one's outcome before it is written, meanwhile.
param(
  [Parameter(Mandatory = $true)][string]$Archive,
  [Parameter(Mandatory = $true)][string]$Destination,
  [Parameter(Mandatory = $true)][int]$LauncherId,
  [Parameter(Mandatory = $true)][string]$StateDirectory
)

$ErrorActionPreference = 'Stop'

# The files the update replaces, relative to the install and the staging folder.
$UpdateFiles = @('OmbrevaleLauncher.exe')
$EngineFile = 'OmbrevaleEngine.exe'
$LockFile = '.ombrevale-update.lock'
# How long the old launcher and the engine may take to end.
$LauncherWaitSeconds = 300
$EngineWaitSeconds = 30
# How long the new launcher may take to show its page: a slow machine's first start included.
$ConfirmWaitSeconds = 60
# How long a new launcher that is ended may take to go before it is killed.
$EndWaitSeconds = 5

$Destination = [System.IO.Path]::GetFullPath($Destination)
$StateDirectory = [System.IO.Path]::GetFullPath($StateDirectory)

$backupDir = Join-Path $StateDirectory ('before-update-' + (Get-Date -Format 'yyyyMMdd-HHmmss'))
$stageDir = Join-Path $StateDirectory ('update-stage-' + (Get-Date -Format 'yyyyMMdd-HHmmss'))
$resultFile = Join-Path $StateDirectory 'update-result.txt'
$confirmFile = Join-Path $StateDirectory 'update-confirmation.txt'
$replaced = New-Object System.Collections.Generic.List[string]
$locks = New-Object System.Collections.Generic.List[System.IO.FileStream]
$launcherStillRunning = $false
$turnTakenElsewhere = $false
$newLauncherKept = $false
$started = $null
$launcherPath = Join-Path $Destination 'OmbrevaleLauncher.exe'

# The launcher's own engine: one that runs from the data root's runtime folder and talks to the
# launcher through its bridge folder, bridge-<its process id> (another launcher open on the same
# data folder keeps its engine, and the update does not wait for it), or, in older installs, one
# that runs from the install folder's resources folder.
function Test-EngineRunning {
  $runtimeDir = (Join-Path $StateDirectory 'runtime') + [System.IO.Path]::DirectorySeparatorChar
  $bundled = Join-Path (Join-Path $Destination 'resources') $EngineFile
  $bridge = 'bridge-' + $LauncherId + '("|\s|$)'
  foreach ($process in @(Get-Process -ErrorAction SilentlyContinue)) {
    $path = $null
    try { $path = $process.Path } catch { $path = $null }
    if (-not $path) { continue }
    if ($path -ieq $bundled) { return $true }
    if ($path.StartsWith($runtimeDir, [System.StringComparison]::OrdinalIgnoreCase) -and
        ([System.IO.Path]::GetFileName($path) -ieq $EngineFile)) {
      $commandLine = $null
      try {
        $commandLine = (Get-CimInstance Win32_Process -Filter ('ProcessId=' + $process.Id)).CommandLine
      } catch { $commandLine = $null }
      # A command line that cannot be read counts as the launcher's own: the update waits.
      if (-not $commandLine -or $commandLine -match $bridge) { return $true }
    }
  }
  return $false
}

# Takes the update turn of each folder, waiting while the ended launcher's hold lets go. A lock
# file that cannot be made does not stop the update.
function Lock-UpdateTurn {
  foreach ($folder in ($StateDirectory, $Destination | Sort-Object -Unique)) {
    $path = Join-Path $folder $LockFile
    $deadline = (Get-Date).AddSeconds(10)
    while ($true) {
      try {
        $locks.Add([System.IO.File]::Open($path, 'OpenOrCreate', 'ReadWrite', 'None'))
        break
      } catch [System.IO.IOException] {
        if ((Get-Date) -ge $deadline) {
          $script:turnTakenElsewhere = $true
          throw 'Another update is running. Update cancelled.'
        }
        Start-Sleep -Milliseconds 100
      } catch {
        break
      }
    }
  }
}

function Unlock-UpdateTurn {
  foreach ($lock in $locks) { $lock.Dispose() }
  $locks.Clear()
}

# Copies under a temporary name beside the target, then renames it over the target, so the
# target is never half written.
function Set-FileInPlace([string]$Source, [string]$Target) {
  $temporary = $Target + '.update-tmp'
  Copy-Item -LiteralPath $Source -Destination $temporary -Force
  Move-Item -LiteralPath $temporary -Destination $Target -Force
}

# Puts a staged entry in place. The file it replaces stays beside it under a side name (a
# second link to it, or the file itself renamed where the volume has no links), so that putting
# it back is a rename, which needs no free space.
function Set-EntryInPlace([string]$Entry) {
  $target = Join-Path $Destination $Entry
  $temporary = $target + '.update-tmp'
  $side = $target + '.update-old'
  Remove-Item -LiteralPath $side -Force -ErrorAction SilentlyContinue
  Copy-Item -LiteralPath (Join-Path $stageDir $Entry) -Destination $temporary -Force
  if (Test-Path -LiteralPath $target) {
    try {
      New-Item -ItemType HardLink -Path $side -Target $target | Out-Null
    } catch {
      Move-Item -LiteralPath $target -Destination $side -Force
    }
  }
  try {
    Move-Item -LiteralPath $temporary -Destination $target -Force
  } catch {
    Remove-Item -LiteralPath $temporary -Force -ErrorAction SilentlyContinue
    if (Test-Path -LiteralPath $target) {
      Remove-Item -LiteralPath $side -Force -ErrorAction SilentlyContinue
    } else {
      Move-Item -LiteralPath $side -Destination $target -Force
    }
    throw
  }
}

# Puts a replaced entry's previous file back: by rename from its side name, else from the copy
# in the backup folder.
function Restore-Entry([string]$Entry) {
  $target = Join-Path $Destination $Entry
  $side = $target + '.update-old'
  if (Test-Path -LiteralPath $side) {
    try {
      Move-Item -LiteralPath $side -Destination $target -Force
      return
    } catch { }
  }
  $backup = Join-Path $backupDir $Entry
  if (Test-Path -LiteralPath $backup) { Set-FileInPlace $backup $target }
}

# The staging and backup folders of earlier updates: only folders named as this script names
# them, each a folder itself (a link or junction at such a name is left alone). The .NET delete
# removes links inside without following them.
function Remove-EarlierSets {
  foreach ($dir in @(Get-ChildItem -LiteralPath $StateDirectory -Directory -Force -ErrorAction SilentlyContinue)) {
    if ($dir.Name -cnotmatch '^(update-stage|before-update)-[0-9]{8}-[0-9]{6}$') { continue }
    if ($dir.Attributes -band [System.IO.FileAttributes]::ReparsePoint) { continue }
    try { [System.IO.Directory]::Delete($dir.FullName, $true) } catch { }
  }
}

# Ends the started launcher: asked to close first, then killed with what it started.
function Stop-StartedLauncher {
  try { $null = $started.CloseMainWindow() } catch { }
  if (-not $started.WaitForExit($EndWaitSeconds * 1000)) {
    & taskkill.exe /PID $started.Id /T /F | Out-Null
    $started.WaitForExit()
  }
}

# The new launcher is kept once it has written its own process id to the confirmation file it
# was given, which it does when its window shows the page. One that ends first, with any status,
# or says nothing within the wait, is not.
function Wait-Confirmation {
  $deadline = (Get-Date).AddSeconds($ConfirmWaitSeconds)
  while ($true) {
    if (Test-Path -LiteralPath $confirmFile -PathType Leaf) {
      $line = $null
      try { $line = Get-Content -LiteralPath $confirmFile -TotalCount 1 } catch { }
      if ($line -and ($line -split ' ')[0] -eq [string]$started.Id) { return }
    }
    if ($started.HasExited) {
      throw ('The new launcher ended before it showed its page (exit status ' + $started.ExitCode +
        '). The previous launcher was put back.')
    }
    if ((Get-Date) -ge $deadline) {
      Stop-StartedLauncher
      throw ('The new launcher did not show its page within ' + $ConfirmWaitSeconds +
        ' seconds. The previous launcher was put back.')
    }
    Start-Sleep -Milliseconds 100
  }
}

try {
  $launcher = Get-Process -Id $LauncherId -ErrorAction SilentlyContinue
  if ($launcher) {
    if (-not $launcher.WaitForExit($LauncherWaitSeconds * 1000)) {
      $launcherStillRunning = $true
      throw 'The launcher did not exit. Update cancelled.'
    }
  }
  Lock-UpdateTurn

  $deadline = (Get-Date).AddSeconds($EngineWaitSeconds)
  $engineFound = Test-EngineRunning
  while ($engineFound -and (Get-Date) -lt $deadline) {
    Start-Sleep -Milliseconds 300
    $engineFound = Test-EngineRunning
  }
  if ($engineFound) {
    throw 'The game service is still running. Update cancelled.'
  }

  # An update whose outcome could not be recorded does not begin.
  Set-Content -LiteralPath $resultFile -Value '' -Encoding ASCII
  Remove-Item -LiteralPath $resultFile -Force

  Remove-EarlierSets
  Expand-Archive -LiteralPath $Archive -DestinationPath $stageDir -Force

  foreach ($entry in $UpdateFiles) {
    if (-not (Test-Path -LiteralPath (Join-Path $stageDir $entry) -PathType Leaf)) {
      throw ('Missing update file ' + $entry)
    }
  }

  foreach ($entry in $UpdateFiles) {
    $target = Join-Path $Destination $entry
    $backup = Join-Path $backupDir $entry
    New-Item -ItemType Directory -Force -Path (Split-Path -Parent $backup) | Out-Null
    if (Test-Path -LiteralPath $target) {
      Copy-Item -LiteralPath $target -Destination $backup -Force
    }
    Set-EntryInPlace $entry
    $replaced.Add($entry)
  }

  Remove-Item -LiteralPath $confirmFile -Force -ErrorAction SilentlyContinue
  # A program Windows cannot run fails to start here; one that ends or never shows its page is
  # found by the wait.
  # Only the launcher started here confirms, in the file it is given.
  $env:OV_UPDATE_CONFIRMATION_FILE = $confirmFile
  try {
    $started = Start-Process -FilePath $launcherPath -WorkingDirectory $Destination -PassThru
  } finally {
    Remove-Item Env:OV_UPDATE_CONFIRMATION_FILE -ErrorAction SilentlyContinue
  }
  $null = $started.Handle  # keeps the exit code readable once it has ended
  Wait-Confirmation
  $newLauncherKept = $true
  Set-Content -LiteralPath $resultFile -Value 'OK' -Encoding ASCII
  foreach ($entry in $replaced) {
    Remove-Item -LiteralPath ((Join-Path $Destination $entry) + '.update-old') -Force -ErrorAction SilentlyContinue
  }
} catch {
  $message = $_.Exception.Message
  # Another launcher's update has the turn (it took it as this launcher ended): the archive and
  # the launcher it starts are its own.
  if ($turnTakenElsewhere) { exit 1 }
  # The new launcher showed its page: it stays, and reads the missing outcome itself.
  if ($newLauncherKept) {
    foreach ($entry in $replaced) {
      Remove-Item -LiteralPath ((Join-Path $Destination $entry) + '.update-old') -Force -ErrorAction SilentlyContinue
    }
    exit 1
  }
  if ($started -and -not $started.HasExited) { Stop-StartedLauncher }
  $restored = $true
  foreach ($entry in $replaced) {
    try { Restore-Entry $entry } catch { $restored = $false }
  }
  # A failed attempt leaves neither its staged copy nor the archive behind to fill the disk, nor
  # a backup of a launcher that is back in place.
  Remove-Item -LiteralPath $stageDir -Recurse -Force -ErrorAction SilentlyContinue
  Remove-Item -LiteralPath $Archive -Force -ErrorAction SilentlyContinue
  if ($restored) { Remove-Item -LiteralPath $backupDir -Recurse -Force -ErrorAction SilentlyContinue }
  $recorded = $true
  try { Set-Content -LiteralPath $resultFile -Value $message -Encoding UTF8 } catch { $recorded = $false }
  # The outcome is final: other launchers may read it from here on.
  Unlock-UpdateTurn
  # Two launchers must not run at once.
  if ($launcherStillRunning) { exit 1 }
  # The old launcher comes back even when its outcome could not be recorded (the launcher then
  # reads it as missing), but not the launcher that failed.
  if (-not $restored) { exit 1 }
  Start-Process -FilePath $launcherPath -WorkingDirectory $Destination
  if (-not $recorded) { exit 1 }
}
